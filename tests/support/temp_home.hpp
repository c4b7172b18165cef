#pragma once
#include <stdlib.h>

#include <filesystem>

#include "support/temp_dir.hpp"

namespace velmora::test {

// A fresh home folder for the client, removed at the end of the test. While it exists, HOME and the
// XDG data, configuration and state folders of this process point into it, and the registry and
// credential-store overrides are cleared, so every file the client (or a program started from this
// process) writes lands here. Nothing is put back afterwards: the next test sets its own home.
class TempHome {
 public:
  TempHome() {
    ::setenv("HOME", path().c_str(), 1);
    ::setenv("XDG_DATA_HOME", (path() / "data").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (path() / "config").c_str(), 1);
    ::setenv("XDG_STATE_HOME", (path() / "state").c_str(), 1);
    ::unsetenv("VELMORA_REGISTRY_FILE");
    ::unsetenv("VELMORA_CREDENTIAL_STORE");
  }

  const std::filesystem::path& path() const { return dir_.path(); }
  // Where the client keeps its core configuration, proxy backup and instance lock.
  std::filesystem::path runtime_folder() const { return path() / "data" / "com.velmora.app" / "runtime"; }
  // Where settings.json lives.
  std::filesystem::path config_folder() const { return path() / "config" / "com.velmora.app"; }
  // The registry stand-in's file.
  std::filesystem::path registry_file() const { return path() / "state" / "velmora" / "registry.json"; }

 private:
  TempDir dir_;
};

}  // namespace velmora::test

#include "update/installer.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <optional>

#include "platform/process.hpp"
#include "util/write_all.hpp"

namespace velmora::update {
namespace fs = std::filesystem;

namespace {

std::string os_text(int code) { return std::strerror(code); }

// A sealed in-memory file with exactly `bytes`: once sealed nobody, the client included, can change it.
Result<platform::UniqueFd, std::string> sealed_copy(const std::string& bytes) {
  platform::UniqueFd fd(::memfd_create("velmora-update", MFD_CLOEXEC | MFD_ALLOW_SEALING));
  if (!fd) return fail("couldn't hold the package: " + os_text(errno));
  if (!write_all(fd.get(), bytes)) return fail("couldn't hold the package: " + os_text(errno));
  if (::fcntl(fd.get(), F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL) != 0)
    return fail("couldn't seal the package: " + os_text(errno));
  return fd;
}

}  // namespace

InstallerSetup default_installer_setup() {
  InstallerSetup setup;
  if (auto exe = platform::current_executable_path()) {
    setup.folders = {exe->parent_path(), exe->parent_path() / "binaries"};
    setup.client_executable = *exe;
  }
  setup.end_client = end_client_now;
  return setup;
}

void end_client_now(InstallerStarted) {
  std::cerr.flush();
  std::_Exit(0);
}

Result<PreparedInstall, std::string> prepare_install(const InstallerSetup& setup, const VerifiedPackage& package) {
  if (setup.client_executable.empty()) return fail(std::string("the client's own path is unknown"));
  std::optional<fs::path> installer;
  std::string looked;
  for (const auto& folder : setup.folders) {
    const fs::path candidate = folder / kInstallerName;
    std::error_code ec;
    if (fs::is_regular_file(candidate, ec) && ::access(candidate.c_str(), X_OK) == 0) {
      installer = candidate;
      break;
    }
    looked += (looked.empty() ? "" : ", ") + candidate.string();
  }
  if (!installer) return "the installer is missing (looked for " + looked + ")";
  auto copy = sealed_copy(package.bytes());
  if (!copy) return copy.error();
  return PreparedInstall(std::move(*installer), setup.client_executable, std::move(*copy));
}

Result<InstallerStarted, std::string> start_installer(PreparedInstall prepared) {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) return fail("couldn't start the installer: " + os_text(errno));
  platform::UniqueFd lifeline_read(ends[0]);
  platform::UniqueFd lifeline_write(ends[1]);

  platform::SpawnOptions options;
  options.program = prepared.installer_;
  options.args = {"--client", prepared.client_.string()};
  options.pass_fds = {prepared.package_.get(), lifeline_read.get()};
  options.out = platform::Stdio::Inherit;
  options.err = platform::Stdio::Inherit;
  auto pid = platform::spawn_detached(options);
  if (!pid) return "couldn't start the installer: " + pid.error().message();
  return InstallerStarted{*pid, std::move(lifeline_write)};
}

}  // namespace velmora::update

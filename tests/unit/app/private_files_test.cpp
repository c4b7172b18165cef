#include "app/private_files.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>

#include "support/temp_dir.hpp"
#include "util/atomic_file.hpp"

namespace velmora {
namespace {
namespace fs = std::filesystem;

unsigned mode_of(const fs::path& p) {
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

class PrivateFiles : public ::testing::Test {
 protected:
  TempDir home;
  fs::path data = home.path() / "data" / "com.velmora.app";
  fs::path runtime = data / "runtime";
  fs::path config = home.path() / "config" / "com.velmora.app";
  fs::path state = home.path() / "state" / "velmora";

  void SetUp() override {
    ::setenv("HOME", home.path().c_str(), 1);
    ::setenv("XDG_DATA_HOME", (home.path() / "data").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (home.path() / "config").c_str(), 1);
    ::setenv("XDG_STATE_HOME", (home.path() / "state").c_str(), 1);
    ::unsetenv("VELMORA_REGISTRY_FILE");
    ::unsetenv("VELMORA_CREDENTIAL_STORE");
  }
};

TEST_F(PrivateFiles, FoldersBecome0700AndFilesWithSecretsOrSettings0600) {
  // As an older client left them: folders 0755, files 0644.
  const fs::path files[] = {runtime / "proxy_backup.json", config / "settings.json", config / "credentials.json",
                            state / "registry.json", state / "credential-store" / "credential-store.json"};
  for (const auto& f : files) ASSERT_TRUE(write_file_atomic(f, "{}", {.mode = 0644}).ok());
  for (const auto& folder : {data, runtime, config, state, state / "credential-store"}) ::chmod(folder.c_str(), 0755);

  ASSERT_TRUE(make_client_files_private().ok());
  for (const auto& folder : {data, runtime, config, state, state / "credential-store"})
    EXPECT_EQ(mode_of(folder), 0700u) << folder;
  for (const auto& f : files) EXPECT_EQ(mode_of(f), 0600u) << f;
}

TEST_F(PrivateFiles, AFreshHomeGetsEveryFolderOwnerOnly) {
  ASSERT_TRUE(make_client_files_private().ok());
  for (const auto& folder : {data, runtime, config, state, state / "credential-store"})
    EXPECT_EQ(mode_of(folder), 0700u) << folder;
}

TEST_F(PrivateFiles, ALinkedFolderEndsStartUpAndItsTargetIsLeftAlone) {
  const fs::path elsewhere = home.path() / "elsewhere";
  ASSERT_TRUE(write_file_atomic(elsewhere / "config.json", "{}", {.mode = 0644}).ok());
  fs::create_directories(data);
  fs::create_directory_symlink(elsewhere, runtime);
  auto made = make_client_files_private();
  ASSERT_FALSE(made.ok());
  EXPECT_EQ(made.error().message(), "io: " + runtime.string() + " is a symbolic link or not a folder");
  EXPECT_EQ(mode_of(elsewhere / "config.json"), 0644u);
}

TEST_F(PrivateFiles, WithoutAHomeNothingFallsBackToASharedFolder) {
  ::unsetenv("HOME");
  ::unsetenv("XDG_STATE_HOME");
  auto made = make_client_files_private();
  ASSERT_FALSE(made.ok());
  EXPECT_EQ(made.error().message(), "internal: the home folder is not known (HOME is not set)");
}

}  // namespace
}  // namespace velmora

/*
 * Checks make_client_files_private, which tightens the client's data, runtime, config and state
 * folders to 0700 and the files in them to 0600. It refuses to work through a linked folder and
 * fails when the home folder is unknown.
 */
#include "app/private_files.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>

#include "support/files.hpp"
#include "support/temp_home.hpp"
#include "util/atomic_file.hpp"

namespace velmora {
namespace {
namespace fs = std::filesystem;

class PrivateFiles : public ::testing::Test {
 protected:
  test::TempHome home;
  fs::path data = home.path() / "data" / "com.velmora.app";
  fs::path runtime = home.runtime_folder();
  fs::path config = home.config_folder();
  // The state folder is taken from where the registry file lives, so it follows that file's
  // location in the temporary home.
  fs::path state = home.registry_file().parent_path();
};

TEST_F(PrivateFiles, FoldersBecome0700AndFilesWithSecretsOrSettings0600) {
  // As an older client left them: folders 0755, files 0644.
  const fs::path files[] = {runtime / "proxy_backup.json", config / "settings.json", config / "credentials.json",
                            state / "registry.json", state / "credential-store" / "credential-store.json"};
  for (const auto& f : files) ASSERT_TRUE(write_file_atomic(f, "{}", {.mode = 0644}).ok());
  // Every folder is loosened to 0755 so the call below must tighten each one rather than find it
  // already private.
  for (const auto& folder : {data, runtime, config, state, state / "credential-store"}) ::chmod(folder.c_str(), 0755);

  ASSERT_TRUE(make_client_files_private().ok());
  for (const auto& folder : {data, runtime, config, state, state / "credential-store"})
    EXPECT_EQ(test::mode_of(folder), 0700u) << folder;
  for (const auto& f : files) EXPECT_EQ(test::mode_of(f), 0600u) << f;
}

TEST_F(PrivateFiles, AFreshHomeGetsEveryFolderOwnerOnly) {
  ASSERT_TRUE(make_client_files_private().ok());
  for (const auto& folder : {data, runtime, config, state, state / "credential-store"})
    EXPECT_EQ(test::mode_of(folder), 0700u) << folder;
}

TEST_F(PrivateFiles, ALinkedFolderEndsStartUpAndItsTargetIsLeftAlone) {
  const fs::path elsewhere = home.path() / "elsewhere";
  ASSERT_TRUE(write_file_atomic(elsewhere / "config.json", "{}", {.mode = 0644}).ok());
  fs::create_directories(data);
  fs::create_directory_symlink(elsewhere, runtime);
  auto made = make_client_files_private();
  ASSERT_FALSE(made.ok());
  EXPECT_EQ(made.error().message(), "io: " + runtime.string() + " is a symbolic link or not a folder");
  // The file inside the link's target keeps 0644: the call stops at the link instead of changing
  // modes through it.
  EXPECT_EQ(test::mode_of(elsewhere / "config.json"), 0644u);
}

// Both variables are removed so no base for the folders is left; the call must fail rather than
// pick a shared location.
TEST_F(PrivateFiles, WithoutAHomeNothingFallsBackToASharedFolder) {
  ::unsetenv("HOME");
  ::unsetenv("XDG_STATE_HOME");
  auto made = make_client_files_private();
  ASSERT_FALSE(made.ok());
  EXPECT_EQ(made.error().message(), "internal: the home folder is not known (HOME is not set)");
}

}  // namespace
}  // namespace velmora

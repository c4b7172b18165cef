/*
 * Checks make_private_folder, which creates or tightens each folder of a relative chain under a
 * base to owner-only 0700, and make_private_file, which tightens an existing regular file to 0600.
 * Both refuse a symbolic link or a wrong file type with a message naming the path, and the folder
 * call also refuses a folder owned by another user. The checks after each refusal confirm that
 * nothing beyond the refused entry was created or changed.
 */
#include "platform/private_folder.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

#include "support/files.hpp"
#include "support/temp_dir.hpp"
#include "util/atomic_file.hpp"

namespace velmora::platform {
namespace {
namespace fs = std::filesystem;

TEST(PrivateFolder, CreatesTheChainOwnerOnlyAndTightensWhatExists) {
  test::TempDir dir;
  const fs::path base = dir.path() / "share";
  ASSERT_TRUE(make_private_folder(base, "app/runtime").ok());
  EXPECT_EQ(test::mode_of(base / "app"), 0700u);
  EXPECT_EQ(test::mode_of(base / "app" / "runtime"), 0700u);

  ::chmod((base / "app").c_str(), 0777);
  ::chmod((base / "app" / "runtime").c_str(), 02755);
  ::chmod(base.c_str(), 0751);
  // A second call on an existing chain: app opened to 0777 and runtime carrying setgid as 02755
  // both come back to 0700, while base stays 0751 since it is not part of the chain.
  ASSERT_TRUE(make_private_folder(base, "app/runtime").ok());
  EXPECT_EQ(test::mode_of(base / "app"), 0700u);
  EXPECT_EQ(test::mode_of(base / "app" / "runtime"), 0700u);
  EXPECT_EQ(test::mode_of(base), 0751u) << "the user's own folder is not the client's to change";
}

TEST(PrivateFolder, ALinkAFileOrAnotherUsersFolderInTheChainIsRefused) {
  test::TempDir dir;
  const fs::path base = dir.path() / "share";
  const fs::path elsewhere = dir.path() / "elsewhere";
  fs::create_directories(elsewhere);
  ::chmod(elsewhere.c_str(), 0755);
  struct Case {
    const char* name;
    std::function<void()> plant;
    std::string error;
  };
  // The message names the first entry in the chain that is a link or not a folder, whether it is
  // the last step or one above it.
  const Case cases[] = {
      {"the last folder is a link",
       [&] {
         fs::create_directories(base / "app");
         fs::create_directory_symlink(elsewhere, base / "app" / "runtime");
       },
       (base / "app" / "runtime").string() + " is a symbolic link or not a folder"},
      {"a folder above it is a link", [&] { fs::create_directory_symlink(elsewhere, base / "app"); },
       (base / "app").string() + " is a symbolic link or not a folder"},
      {"a file stands in its place",
       [&] {
         fs::create_directories(base / "app");
         ASSERT_TRUE(write_file_atomic(base / "app" / "runtime", "x").ok());
       },
       (base / "app" / "runtime").string() + " is a symbolic link or not a folder"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(base);
    fs::create_directories(base);
    c.plant();
    auto made = make_private_folder(base, "app/runtime");
    ASSERT_FALSE(made.ok());
    EXPECT_EQ(made.error(), c.error);
    // elsewhere is the link target; its unchanged mode and missing runtime entry show the link was
    // never followed.
    EXPECT_EQ(test::mode_of(elsewhere), 0755u);
    EXPECT_FALSE(fs::exists(elsewhere / "runtime"));
  }

  // Another user's folder on the way: root gives one away; any other user finds one of root's.
  fs::remove_all(base);
  fs::path start = base;
  fs::path theirs = base / "app";
  // Only root can make a folder and give it to uid 65534, so other users start at / and expect
  // /usr to belong to another user.
  if (::geteuid() == 0) {
    fs::create_directories(theirs);
    ASSERT_EQ(::chown(theirs.c_str(), 65534, 65534), 0);
  } else {
    start = "/";
    theirs = "/usr";
  }
  // The chain under / passes through /usr; the refusal must come before any folder is made beneath
  // it.
  auto made = make_private_folder(start, theirs.filename() / "velmora-absent" / "runtime");
  ASSERT_FALSE(made.ok());
  EXPECT_EQ(made.error(), theirs.string() + " belongs to another user");
  EXPECT_FALSE(fs::exists(theirs / "velmora-absent"));
}

TEST(PrivateFolder, FilesAreTightenedAndLinksOrSpecialFilesLeftAlone) {
  test::TempDir dir;
  const fs::path outside = dir.path() / "outside";
  ASSERT_TRUE(write_file_atomic(outside, "x", {.mode = 0644}).ok());
  const fs::path file = dir.path() / "settings.json";

  // A file that does not exist yet counts as success.
  ASSERT_TRUE(make_private_file(file).ok()) << "a missing file is fine";
  ASSERT_TRUE(write_file_atomic(file, "{}", {.mode = 0644}).ok());
  ASSERT_TRUE(make_private_file(file).ok());
  EXPECT_EQ(test::mode_of(file), 0600u);
  ::chmod(file.c_str(), 0);
  // Mode 0 is also brought to 0600, so the call adds the owner's read and write bits as well as
  // removing everyone else's.
  ASSERT_TRUE(make_private_file(file).ok());
  EXPECT_EQ(test::mode_of(file), 0600u);

  const fs::path link = dir.path() / "link.json";
  fs::create_symlink(outside, link);
  // The link is refused, and outside keeping 0644 shows its target was not changed.
  EXPECT_EQ(make_private_file(link).error(), link.string() + " is a symbolic link or not a regular file");
  EXPECT_EQ(test::mode_of(outside), 0644u);
  const fs::path fifo = dir.path() / "fifo.json";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  // Only refusal is checked for a FIFO; its mode must stay 0644.
  EXPECT_FALSE(make_private_file(fifo).ok());
  EXPECT_EQ(test::mode_of(fifo), 0644u);
}

}  // namespace
}  // namespace velmora::platform

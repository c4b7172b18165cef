#include "platform/linux/lock_file.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <filesystem>
#include <optional>

#include "support/files.hpp"
#include "support/set_aside_copies.hpp"
#include "support/temp_dir.hpp"

namespace velmora::platform {
namespace {
namespace fs = std::filesystem;

ino_t inode_of(int fd) {
  struct stat st {};
  return ::fstat(fd, &st) == 0 ? st.st_ino : 0;
}

// Two calls met the same damage at the lock file's path (the registry store's, the single instance's).
// The first sets it aside, makes a fresh file and holds its lock while the second, which found the
// damage before that, waits for the folder's lock. Looking again under that lock, the second must leave
// the fresh file in place and wait for its lock: moving it away would let both hold the lock at once.
TEST(LockFile, OfTwoCallsThatMetTheSameDamageTheLaterNeverMovesTheFreshFile) {
  test::TempDir dir;
  const fs::path lock = dir.path() / "store.lock";
  fs::create_directory(lock);
  test::write_text(lock / "inside", "kept");
  UniqueFd folder(::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  ASSERT_TRUE(folder);
  const auto wait = detail::folder_lock_until(std::nullopt, "the folder is locked");

  std::optional<UniqueFd> first;
  const detail::FolderLock first_repairs_meanwhile = [&](int fd) {
    if (!first) {
      auto opened = detail::open_lock_file(folder.get(), lock, "the lock file", wait);
      EXPECT_TRUE(opened.ok()) << opened.error().text;
      if (opened) {
        first = std::move(opened).value();
        EXPECT_EQ(::flock(first->get(), LOCK_EX | LOCK_NB), 0);
      }
    }
    return wait(fd);
  };
  auto second = detail::open_lock_file(folder.get(), lock, "the lock file", first_repairs_meanwhile);
  ASSERT_TRUE(second.ok()) << second.error().text;
  ASSERT_TRUE(first);

  EXPECT_EQ(inode_of(second->get()), inode_of(first->get())) << "the second call moved the file the first holds";
  EXPECT_NE(::flock(second->get(), LOCK_EX | LOCK_NB), 0) << "both calls hold the lock";
  EXPECT_EQ(test::set_aside_copies(lock), std::vector<fs::path>{fs::path(lock.string() + ".bad")});
  EXPECT_EQ(test::file_text(fs::path(lock.string() + ".bad") / "inside"), "kept");
}

}  // namespace
}  // namespace velmora::platform

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "support/temp_dir.hpp"
#include "util/atomic_file.hpp"

namespace velmora {
namespace {
namespace fs = std::filesystem;

TEST(AtomicFile, WritesReplacesAndKeepsMode) {
  TempDir dir;
  fs::path target = dir.path() / "sub" / "f.json";
  ASSERT_TRUE(write_file_atomic(target, "one", {.mode = 0600}).ok());
  ASSERT_TRUE(write_file_atomic(target, "two", {.mode = 0600}).ok());
  EXPECT_EQ(*read_file(target), "two");
  EXPECT_FALSE(fs::exists(target.string() + ".tmp"));
  struct stat st {};
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(AtomicFile, FailureLeavesTheOldFile) {
  TempDir dir;
  fs::path target = dir.path() / "f";
  ASSERT_TRUE(write_file_atomic(target, "old").ok());
  fs::create_directories(dir.path() / "blocked.tmp");
  fs::create_directories(dir.path() / "blocked.tmp" / "inner");
  auto r = write_file_atomic(target, "new", {.temp_path = dir.path() / "blocked.tmp"});
  EXPECT_FALSE(r.ok());
  EXPECT_EQ(*read_file(target), "old");
  auto missing = read_file(dir.path() / "none");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().message(), "io: No such file or directory (os error 2)");
}

}  // namespace
}  // namespace velmora

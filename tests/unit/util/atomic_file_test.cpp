/*
 * Tests the file helpers. write_file_atomic creates missing parent folders, writes to a temporary
 * path and then replaces the target, and applies the requested mode; a failed write leaves the old
 * content. read_file refuses anything but a regular file. read_own_file also refuses links and
 * oversized files, and says why by kind. set_aside moves a damaged file, link or folder to a free
 * ".bad" name.
 */
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <functional>

#include "support/temp_dir.hpp"
#include "util/atomic_file.hpp"
#include "util/own_file.hpp"

namespace velmora {
namespace {
namespace fs = std::filesystem;

TEST(AtomicFile, WritesReplacesAndKeepsMode) {
  test::TempDir dir;
  // "sub" does not exist yet, so the first write must create it.
  fs::path target = dir.path() / "sub" / "f.json";
  ASSERT_TRUE(write_file_atomic(target, "one", {.mode = 0600}).ok());
  ASSERT_TRUE(write_file_atomic(target, "two", {.mode = 0600}).ok());
  EXPECT_EQ(*read_file(target), "two");
  // By default the temporary path is the target plus ".tmp", and it is gone after a successful
  // write.
  EXPECT_FALSE(fs::exists(target.string() + ".tmp"));
  struct stat st {};
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  // Masked with 0777 so that only the permission bits are compared, not the file type bits.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(AtomicFile, FailureLeavesTheOldFile) {
  test::TempDir dir;
  fs::path target = dir.path() / "f";
  ASSERT_TRUE(write_file_atomic(target, "old").ok());
  fs::create_directories(dir.path() / "blocked.tmp");
  // The temporary path is a non-empty folder, so it can neither be opened as a file nor simply
  // removed.
  fs::create_directories(dir.path() / "blocked.tmp" / "inner");
  auto r = write_file_atomic(target, "new", {.temp_path = dir.path() / "blocked.tmp"});
  EXPECT_FALSE(r.ok());
  EXPECT_EQ(*read_file(target), "old");
  auto missing = read_file(dir.path() / "none");
  ASSERT_FALSE(missing.ok());
  // A missing file is reported through AppError::io with errno 2.
  EXPECT_EQ(missing.error().message(), "io: No such file or directory (os error 2)");
}

TEST(AtomicFile, AFileOrLinkPlantedAtTheTemporaryPathIsReplacedNotWrittenThrough) {
  test::TempDir dir;
  fs::path outside = dir.path() / "outside";
  ASSERT_TRUE(write_file_atomic(outside, "theirs").ok());
  fs::path target = dir.path() / "f";
  // A link planted at the default temporary path points at another file. The write replaces the
  // link, so the file it points at keeps "theirs".
  fs::create_symlink(outside, target.string() + ".tmp");
  ASSERT_TRUE(write_file_atomic(target, "ours").ok());
  EXPECT_EQ(*read_file(target), "ours");
  EXPECT_EQ(*read_file(outside), "theirs");
}

TEST(AtomicFile, ReadFileRefusesSpecialFilesWithoutWaiting) {
  test::TempDir dir;
  fs::path fifo = dir.path() / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // A FIFO without a writer would block an open for reading; the test returning at all shows the
  // check happens without waiting. /dev/null is refused as a character device.
  auto read = read_file(fifo);
  ASSERT_FALSE(read.ok());
  EXPECT_EQ(read.error().message(), "io: not a regular file");
  EXPECT_FALSE(read_file("/dev/null").ok());
}

// What a file of ours can be replaced with, and how the reader answers each.
TEST(OwnFile, DamagedAndForeignFilesAreRefused) {
  test::TempDir dir;
  const fs::path outside = dir.path() / "outside.json";
  ASSERT_TRUE(write_file_atomic(outside, R"({"valid":true})").ok());
  using Kind = OwnFileError::Kind;
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> plant;
    std::size_t limit;
    std::optional<Kind> refused;  // none: read
  };
  // A file of exactly the limit is read, and one byte more is TooLarge. Every link is NotAFile,
  // even one to a valid file, and so are a FIFO, a folder and a socket.
  const Case cases[] = {
      {"regular file", [](const fs::path& p) { ASSERT_TRUE(write_file_atomic(p, "0123456789").ok()); }, 10, {}},
      {"empty file", [](const fs::path& p) { ASSERT_TRUE(write_file_atomic(p, "").ok()); }, 10, {}},
      {"missing", [](const fs::path&) {}, 10, Kind::Missing},
      {"one byte over the limit", [](const fs::path& p) { ASSERT_TRUE(write_file_atomic(p, "0123456789x").ok()); }, 10,
       Kind::TooLarge},
      {"over the default limit",
       [](const fs::path& p) { ASSERT_TRUE(write_file_atomic(p, std::string(kOwnFileMaxBytes + 1, ' ')).ok()); },
       kOwnFileMaxBytes, Kind::TooLarge},
      {"link to a valid file", [&](const fs::path& p) { fs::create_symlink(outside, p); }, 1024, Kind::NotAFile},
      {"link to /dev/zero", [](const fs::path& p) { fs::create_symlink("/dev/zero", p); }, 1024, Kind::NotAFile},
      {"dangling link", [&](const fs::path& p) { fs::create_symlink(p.string() + ".none", p); }, 1024, Kind::NotAFile},
      {"FIFO without a writer", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }, 1024,
       Kind::NotAFile},
      {"folder", [](const fs::path& p) { fs::create_directory(p); }, 1024, Kind::NotAFile},
      {"Unix socket",
       [](const fs::path& p) {
         // Binding creates the socket file at the path, and it stays there after the descriptor is
         // closed.
         int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
         sockaddr_un addr{};
         addr.sun_family = AF_UNIX;
         // addr is zeroed and at most size-1 bytes are copied, so sun_path keeps its terminating
         // NUL.
         std::strncpy(addr.sun_path, p.c_str(), sizeof addr.sun_path - 1);
         ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
         ::close(fd);
       },
       1024, Kind::NotAFile},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case plants at its own path (f0, f1, ...), so cases never see each other's leftovers.
    fs::path path = dir.path() / ("f" + std::to_string(n++));
    c.plant(path);
    auto read = read_own_file(path, c.limit);
    if (!c.refused) {
      ASSERT_TRUE(read.ok()) << read.error().text;
      // A file that is accepted must read exactly as read_file reads it.
      EXPECT_EQ(*read, *read_file(path));
      continue;
    }
    ASSERT_FALSE(read.ok());
    EXPECT_EQ(read.error().kind, *c.refused);
  }
  // Reading through the link must not have changed its target.
  EXPECT_EQ(*read_file(outside), R"({"valid":true})");
}

TEST(OwnFile, SetAsideMovesALinkNotItsTarget) {
  test::TempDir dir;
  fs::path outside = dir.path() / "outside";
  ASSERT_TRUE(write_file_atomic(outside, "kept").ok());
  fs::path ours = dir.path() / "settings.json";
  fs::create_symlink(outside, ours);
  ASSERT_TRUE(write_file_atomic(dir.path() / "settings.json.bad", "older copy").ok());
  // The link itself is renamed over the older ".bad" file, which it replaces.
  EXPECT_TRUE(set_aside(ours));
  EXPECT_FALSE(fs::exists(fs::symlink_status(ours)));
  EXPECT_TRUE(fs::is_symlink(dir.path() / "settings.json.bad"));
  EXPECT_EQ(*read_file(outside), "kept");
  // The error is bare system text, without the "io:" prefix.
  EXPECT_EQ(set_aside(ours).error(), "No such file or directory (os error 2)");
}

// Copies of both kinds pile up beside a file damaged again and again: a folder is never replaced, a
// file is, and none of them makes a later set-aside fail.
TEST(OwnFile, SetAsideTakesTheNextNameAnOlderCopyLeavesFree) {
  test::TempDir dir;
  const fs::path ours = dir.path() / "store.json";
  const fs::path bad = dir.path() / "store.json.bad";
  struct Step {
    const char* what;
    bool folder;
    fs::path kept_as;
  };
  // A folder is never replaced, so each new folder takes the first name not used at all (.bad,
  // then .bad.2, then .bad.3). A file takes the first name not held by a folder, replacing an
  // older file there.
  const Step steps[] = {
      {"a folder", true, bad},
      {"a file, over which the folder stands", false, bad.string() + ".1"},
      {"a file, replacing the older file", false, bad.string() + ".1"},
      {"a folder, past both", true, bad.string() + ".2"},
      {"a folder, past all three", true, bad.string() + ".3"},
  };
  int n = 0;
  for (const auto& step : steps) {
    SCOPED_TRACE(step.what);
    // The mark is the step's index, so the check after the loop can tell that the first folder
    // still holds "0".
    const std::string mark = std::to_string(n++);
    if (step.folder) {
      fs::create_directory(ours);
      ASSERT_TRUE(write_file_atomic(ours / "inside", mark).ok());
    } else {
      ASSERT_TRUE(write_file_atomic(ours, mark).ok());
    }
    auto kept = set_aside(ours);
    ASSERT_TRUE(kept.ok()) << kept.error();
    EXPECT_EQ(*kept, step.kept_as);
    EXPECT_EQ(*read_file(step.folder ? *kept / "inside" : *kept), mark);
    EXPECT_FALSE(fs::exists(fs::symlink_status(ours)));
  }
  EXPECT_EQ(*read_file(bad / "inside"), "0");
  ASSERT_TRUE(write_file_atomic(dir.path() / "not-a-folder", "").ok());
  // A parent that is a regular file gives ENOTDIR, code 20.
  EXPECT_EQ(set_aside(dir.path() / "not-a-folder" / "store.json").error(), "Not a directory (os error 20)");
}

}  // namespace
}  // namespace velmora

/*
 * Tests the single-instance guard. SingleInstance::acquire takes instance.lock in a private folder
 * under a base path. The first caller becomes Primary, publishes an abstract socket name in that
 * file and runs its handler for each later start. A later caller becomes Secondary and hands its
 * arguments and working folder to the primary over that socket. Forked processes show that the
 * lock dies with a killed primary and that five racing starts yield one primary. As root, the
 * tests show that another user can neither read the name nor exchange a start with it. The rest
 * cover links and non-files in the path and the encode/decode wire format.
 */
#include "platform/single_instance.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/linux/single_instance_message.hpp"
#include "support/files.hpp"
#include "support/temp_dir.hpp"

namespace velmora::platform {
namespace {

using Start = std::pair<std::vector<std::string>, std::string>;

// Collects what the primary hears. By the time a secondary's acquire() returns, the primary has
// already run the handler (it answers only afterwards), so tests read it without waiting.
struct Heard {
  // The mutex orders the handler's appends against reads through all().
  std::mutex mutex;
  std::vector<Start> starts;

  SecondStartHandler handler() {
    return [this](std::vector<std::string> args, std::string cwd) {
      std::lock_guard lock(mutex);
      starts.emplace_back(std::move(args), std::move(cwd));
    };
  }
  // Returns a copy taken under the lock, so a caller compares a stable snapshot.
  std::vector<Start> all() {
    std::lock_guard lock(mutex);
    return starts;
  }
};

// Dereferences the result, so the caller must have checked ok() first.
SingleInstance::Role role_of(const Result<SingleInstance>& r) { return r->role(); }

TEST(SingleInstance, ALaterStartHandsItsArgumentsAndFolderToThePrimary) {
  test::TempDir dir;
  Heard heard;
  auto primary = SingleInstance::acquire(dir.path(), "runtime", {"velmora"}, "/home/a", heard.handler());
  ASSERT_TRUE(primary.ok()) << primary.error().message();
  EXPECT_EQ(role_of(primary), SingleInstance::Role::Primary);

  // The cases cover an empty argument, an empty list with an empty folder, a newline, non-ASCII
  // text, a 200000-byte argument and a 5000-byte folder. Each must arrive exactly as sent.
  std::vector<Start> sent = {
      {{"velmora"}, "/home/a"},
      {{"/opt/velmora/velmora", "--minimized"}, "/"},
      {{"velmora", "", "two words", "line\nbreak", "ünïcødé ✓"}, "/tmp/with space"},
      {{}, ""},
      {{"velmora", std::string(200000, 'x')}, std::string(5000, 'd')},
  };
  for (const auto& [args, cwd] : sent) {
    // A secondary's own handler is never expected to fire.
    Heard unused;
    auto second = SingleInstance::acquire(dir.path(), "runtime", args, cwd, unused.handler());
    ASSERT_TRUE(second.ok()) << second.error().message();
    EXPECT_EQ(role_of(second), SingleInstance::Role::Secondary);
  }
  // Exact equality also checks that starts arrive in the order they were made.
  EXPECT_EQ(heard.all(), sent);
}

TEST(SingleInstance, ReleasingThePrimaryLetsTheNextStartLead) {
  test::TempDir dir;
  Heard heard;
  auto first = SingleInstance::acquire(dir.path(), "runtime", {"a"}, "/", heard.handler());
  ASSERT_TRUE(first.ok());
  // Assigning an error destroys the held SingleInstance, which releases the lock.
  first = AppError::internal("released");
  auto second = SingleInstance::acquire(dir.path(), "runtime", {"b"}, "/", heard.handler());
  ASSERT_TRUE(second.ok());
  EXPECT_EQ(role_of(second), SingleInstance::Role::Primary);
  // The new primary hears nothing, since no start came after it.
  EXPECT_TRUE(heard.all().empty());
}

TEST(SingleInstance, FoldersAreIndependentAndDeepPathsWork) {
  test::TempDir dir;
  Heard heard;
  std::filesystem::path deep;
  // Eight components of 30 letters add 8 × 31 = 248 characters, so the folder path cannot fit in a
  // socket address.
  for (int i = 0; i < 8; ++i) deep /= std::string(30, static_cast<char>('a' + i));
  ASSERT_GT((dir.path() / deep).string().size(), sizeof(sockaddr_un::sun_path));
  auto one = SingleInstance::acquire(dir.path(), "one", {}, "/", heard.handler());
  auto two = SingleInstance::acquire(dir.path(), deep, {}, "/", heard.handler());
  ASSERT_TRUE(one.ok() && two.ok());
  EXPECT_EQ(role_of(one), SingleInstance::Role::Primary);
  EXPECT_EQ(role_of(two), SingleInstance::Role::Primary);
  auto again = SingleInstance::acquire(dir.path(), deep, {"x"}, "/", heard.handler());
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(role_of(again), SingleInstance::Role::Secondary);
  EXPECT_EQ(heard.all(), (std::vector<Start>{{{"x"}, "/"}}));
}

TEST(SingleInstance, SurvivesKill9OfThePrimary) {
  test::TempDir dir;
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  pid_t primary = ::fork();
  ASSERT_GE(primary, 0);
  if (primary == 0) {
    // The child takes the lock and then pauses forever, so only a signal ends it.
    auto held = SingleInstance::acquire(dir.path(), "runtime", {}, "/", [](std::vector<std::string>, std::string) {});
    char role = held.ok() && held->role() == SingleInstance::Role::Primary ? 'P' : 'x';
    (void)::write(ready[1], &role, 1);
    for (;;) ::pause();
  }
  ::close(ready[1]);
  char role = 0;
  // Blocks until the child has acquired, so the secondary below truly meets a live primary.
  ASSERT_EQ(::read(ready[0], &role, 1), 1);
  ::close(ready[0]);
  ASSERT_EQ(role, 'P');

  Heard heard;
  auto while_alive = SingleInstance::acquire(dir.path(), "runtime", {"a"}, "/", heard.handler());
  ASSERT_TRUE(while_alive.ok());
  EXPECT_EQ(role_of(while_alive), SingleInstance::Role::Secondary);

  ::kill(primary, SIGKILL);
  ::waitpid(primary, nullptr, 0);
  auto after = SingleInstance::acquire(dir.path(), "runtime", {"b"}, "/", heard.handler());
  ASSERT_TRUE(after.ok()) << after.error().message();
  EXPECT_EQ(role_of(after), SingleInstance::Role::Primary);
}

TEST(SingleInstance, FiveSimultaneousStartsMakeExactlyOnePrimary) {
  test::TempDir dir;
  // go releases all children at once when its last write end closes. reports carries Report
  // structs back. finish tells the primary when to send its count.
  int go[2], reports[2], finish[2];
  ASSERT_EQ(::pipe(go), 0);
  ASSERT_EQ(::pipe(reports), 0);
  ASSERT_EQ(::pipe(finish), 0);
  // A Report is a few bytes, well under PIPE_BUF, so each write lands whole and five children's
  // reports never interleave.
  struct Report {
    char kind;  // 'P' primary, 'S' secondary, 'E' error, 'C' count of starts the primary heard
    int value;
  };
  std::vector<pid_t> starts;
  for (int i = 0; i < 5; ++i) {
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::close(go[1]);
      ::close(finish[1]);
      // Each child closed its copy of go[1] above. Otherwise this read would never see end of
      // file.
      char c;
      (void)::read(go[0], &c, 1);  // everyone starts when the pipe closes
      std::atomic<int> heard{0};
      auto r = SingleInstance::acquire(dir.path(), "runtime", {"velmora", std::to_string(i)}, "/",
                                       [&](std::vector<std::string>, std::string) { ++heard; });
      Report mine{!r.ok() ? 'E' : r->role() == SingleInstance::Role::Primary ? 'P' : 'S', i};
      (void)::write(reports[1], &mine, sizeof mine);
      // Only the primary waits for finish. By then every secondary has reported after its acquire
      // returned, so all four starts have been counted.
      if (mine.kind == 'P') {
        (void)::read(finish[0], &c, 1);
        Report count{'C', heard.load()};
        (void)::write(reports[1], &count, sizeof count);
      }
      ::_exit(0);
    }
    starts.push_back(pid);
  }
  ::close(go[0]);
  ::close(reports[1]);
  ::close(finish[0]);
  ::close(go[1]);

  // Closing go[1] was the last write end, so every child wakes from its read together.
  std::string kinds;
  for (int i = 0; i < 5; ++i) {
    Report r{};
    ASSERT_EQ(::read(reports[0], &r, sizeof r), static_cast<ssize_t>(sizeof r));
    kinds += r.kind;
  }
  // Sorting removes the dependence on arrival order: one P and four S are expected.
  std::sort(kinds.begin(), kinds.end());
  EXPECT_EQ(kinds, "PSSSS");
  ::close(finish[1]);
  Report count{};
  ASSERT_EQ(::read(reports[0], &count, sizeof count), static_cast<ssize_t>(sizeof count));
  EXPECT_EQ(count.kind, 'C');
  // Four secondaries means the primary's handler ran four times.
  EXPECT_EQ(count.value, 4);
  for (pid_t pid : starts) ::waitpid(pid, nullptr, 0);
  ::close(reports[0]);
}

// Forks a process running as `nobody` and returns what it wrote to the pipe, one byte.
template <class F>
char as_other_user(F&& body) {
  int out[2];
  if (::pipe(out) != 0) return 0;
  pid_t pid = ::fork();
  if (pid == 0) {
    ::close(out[0]);
    // The group is dropped before the user, since a process that has given up root can no longer
    // change its group. 'u' means the drop failed.
    char result = ::setgid(65534) == 0 && ::setuid(65534) == 0 ? body() : 'u';
    (void)::write(out[1], &result, 1);
    ::_exit(0);
  }
  ::close(out[1]);
  // Stays 0 if the child wrote nothing.
  char result = 0;
  (void)::read(out[0], &result, 1);
  ::close(out[0]);
  ::waitpid(pid, nullptr, 0);
  return result;
}

int connect_to(const std::string& name) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // sun_path[0] stays zero from addr{}, which makes this an abstract-namespace name. The length
  // counts the family field, that zero byte and the name, with no terminator. A 49-byte name gives
  // offsetof + 50.
  std::memcpy(addr.sun_path + 1, name.data(), name.size());
  auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), length) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// The socket name the primary published in its lock file.
std::string published_name(const std::filesystem::path& folder) {
  // The whole file content is taken as the name, byte for byte.
  std::ifstream in(folder / "instance.lock", std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

int listen_on(const std::string& name) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path + 1, name.data(), name.size());
  auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), length) != 0 || ::listen(fd, 4) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// The folder is made 0755 beforehand, so the check shows that acquire narrows it to 0700.
TEST(SingleInstance, TheFolderIsPrivateAndTheSocketNameCannotBeForetold) {
  test::TempDir dir;
  const auto folder = dir.path() / "runtime";
  std::filesystem::create_directories(folder);
  ::chmod(folder.c_str(), 0755);
  Heard heard;
  std::string first;
  {
    auto primary = SingleInstance::acquire(dir.path(), "runtime", {}, "/", heard.handler());
    ASSERT_TRUE(primary.ok());
    struct stat st {};
    ASSERT_EQ(::stat(folder.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    first = published_name(folder);
    // The published name must be exactly 49 bytes.
    EXPECT_EQ(first.size(), 49u) << first;
  }
  // Whatever name someone takes in advance, the next primary picks another and later starts find it.
  ASSERT_GE(listen_on(first), 0);
  auto again = SingleInstance::acquire(dir.path(), "runtime", {}, "/", heard.handler());
  ASSERT_TRUE(again.ok()) << again.error().message();
  EXPECT_EQ(role_of(again), SingleInstance::Role::Primary);
  // The new primary published a different name, and the secondary below reaches it through the
  // file.
  EXPECT_NE(published_name(folder), first);
  auto second = SingleInstance::acquire(dir.path(), "runtime", {"shown"}, "/", heard.handler());
  ASSERT_TRUE(second.ok());
  EXPECT_EQ(role_of(second), SingleInstance::Role::Secondary);
  EXPECT_EQ(heard.all(), (std::vector<Start>{{{"shown"}, "/"}}));
}

// A link anywhere between the user's folder and the lock, not only in the lock's own place: nothing is
// made or opened through it.
TEST(SingleInstance, ALinkOnTheWayToTheLockIsRefusedAndNothingIsMadeThroughIt) {
  test::TempDir dir;
  const auto base = dir.path() / "share";
  const auto elsewhere = dir.path() / "elsewhere";
  struct Case {
    const char* name;
    std::filesystem::path link;
  };
  const Case cases[] = {
      {"the lock's folder", base / "app" / "runtime"},
      {"a folder above it", base / "app"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case rebuilds base and replaces a single component of the path with a link to
    // elsewhere.
    std::filesystem::remove_all(base);
    std::filesystem::create_directories(c.link.parent_path());
    std::filesystem::create_directories(elsewhere);
    std::filesystem::create_directory_symlink(elsewhere, c.link);
    Heard heard;
    // The folder argument has two components, and a link at either one must be refused.
    auto start = SingleInstance::acquire(base, "app/runtime", {}, "/", heard.handler());
    ASSERT_FALSE(start.ok());
    EXPECT_EQ(start.error().message(), "io: " + c.link.string() + " is a symbolic link or not a folder");
    // elsewhere staying empty shows that nothing was created through the link.
    EXPECT_TRUE(std::filesystem::is_empty(elsewhere));
  }
}

// Anything but a plain file where the lock file goes used to fail every start for good with the
// system's words alone ("Is a directory", "Too many levels of symbolic links", "Invalid argument"). It
// is set aside, a link never followed, standard error names the copy, and the start leads; a later
// start still finds it.
TEST(SingleInstance, ALockFileOfAnotherKindIsSetAsideAndTheStartLeads) {
  test::TempDir dir;
  const auto folder = dir.path() / "runtime";
  const auto lock = folder / "instance.lock";
  const auto bad = folder / "instance.lock.bad";
  const auto outside = dir.path() / "elsewhere";
  test::write_text(outside, "not the lock");
  struct Case {
    const char* name;
    std::function<void()> plant;
    std::filesystem::file_type kept_as;
  };
  // Each planted kind must be renamed to instance.lock.bad with its kind kept. A folder also keeps
  // its contents.
  const Case cases[] = {
      {"a folder with a file inside",
       [&] {
         std::filesystem::create_directory(lock);
         test::write_text(lock / "inside", "kept");
       },
       std::filesystem::file_type::directory},
      {"a link to a file", [&] { std::filesystem::create_symlink(outside, lock); },
       std::filesystem::file_type::symlink},
      {"a FIFO", [&] { ASSERT_EQ(::mkfifo(lock.c_str(), 0600), 0); }, std::filesystem::file_type::fifo},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    c.plant();
    Heard heard;
    // Only acquire's output is captured, so the message can be compared exactly.
    testing::internal::CaptureStderr();
    auto primary = SingleInstance::acquire(dir.path(), "runtime", {"first"}, "/", heard.handler());
    const std::string said = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(primary.ok()) << primary.error().message();
    EXPECT_EQ(role_of(primary), SingleInstance::Role::Primary);
    // symlink_status is used so that a link left in place would not pass as a regular file.
    EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(lock)));
    EXPECT_EQ(std::filesystem::symlink_status(bad).type(), c.kept_as);
    if (c.kept_as == std::filesystem::file_type::directory) {
      EXPECT_EQ(test::file_text(bad / "inside"), "kept");
    }
    EXPECT_EQ(said, "velmora: " + lock.string() + " was not a plain file; kept it as " + bad.string() + "\n");

    Heard unused;
    auto second = SingleInstance::acquire(dir.path(), "runtime", {"second"}, "/", unused.handler());
    ASSERT_TRUE(second.ok()) << second.error().message();
    EXPECT_EQ(role_of(second), SingleInstance::Role::Secondary);
    EXPECT_EQ(heard.all(), (std::vector<Start>{{{"second"}, "/"}}));
  }
  // The file behind the link was never opened for writing.
  EXPECT_EQ(test::file_text(outside), "not the lock");
}

TEST(SingleInstance, PeersOfAnotherUserAreRefusedBothWays) {
  // Changing to another user needs root, so the test is skipped otherwise.
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  test::TempDir dir;
  // Only the client's own folder may keep the other user out.
  ::chmod(dir.path().c_str(), 0755);
  const auto folder = dir.path() / "runtime";

  {
    Heard heard;
    auto primary = SingleInstance::acquire(dir.path(), "runtime", {}, "/", heard.handler());
    ASSERT_TRUE(primary.ok());
    const std::string name = published_name(folder);
    // Another user can neither read the name where it is published...
    const auto lock_file = folder / "instance.lock";
    // 'r' means the open was refused with EACCES. 'o' means it opened or failed for another
    // reason.
    EXPECT_EQ(as_other_user([&] { return ::open(lock_file.c_str(), O_RDONLY) < 0 && errno == EACCES ? 'r' : 'o'; }),
              'r');
    // ...nor, knowing it, send a well-formed start: the primary neither acts on it nor answers.
    char outcome = as_other_user([&] {
      int fd = connect_to(name);
      if (fd < 0) return 'c';
      // A well-formed message from detail::encode ensures a refusal cannot be blamed on bad bytes.
      std::string message = detail::encode({{"evil"}, "/"});
      (void)::send(fd, message.data(), message.size(), MSG_NOSIGNAL);
      ::shutdown(fd, SHUT_WR);
      char reply;
      // Closed without a reply (end of file, or a reset when it left our bytes unread).
      return ::recv(fd, &reply, 1, 0) == 1 ? 'a' : 'n';
    });
    EXPECT_EQ(outcome, 'n');
    EXPECT_TRUE(heard.all().empty());
  }

  // The lock file names a socket that another user holds: a start must not tell it anything.
  const std::string name = "velmora-instance-00000000000000000000000000000000";
  int ready[2], told[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(told), 0);
  pid_t squatter = ::fork();
  ASSERT_GE(squatter, 0);
  if (squatter == 0) {
    ::close(ready[0]);
    ::close(told[0]);
    // The squatter drops to nobody before binding, so the socket belongs to another user.
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(1);
    int fd = listen_on(name);
    if (fd < 0) ::_exit(1);
    (void)::write(ready[1], "r", 1);
    // Accepts one connection and counts every byte received until the peer closes.
    int peer = ::accept(fd, nullptr, nullptr);
    char buffer[256];
    ssize_t total = 0, n;
    while ((n = ::recv(peer, buffer, sizeof buffer, 0)) > 0) total += n;
    (void)::write(told[1], &total, sizeof total);
    ::_exit(0);
  }
  ::close(ready[1]);
  ::close(told[1]);
  char r;
  ASSERT_EQ(::read(ready[0], &r, 1), 1);
  // The test plays the primary itself: it holds flock on the lock file and writes the squatter's
  // name, so acquire turns to that socket as a secondary would.
  int lock_holder = ::open((folder / "instance.lock").c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  ASSERT_EQ(::flock(lock_holder, LOCK_EX | LOCK_NB), 0);
  ASSERT_EQ(::write(lock_holder, name.data(), name.size()), static_cast<ssize_t>(name.size()));

  Heard heard;
  auto start = SingleInstance::acquire(dir.path(), "runtime", {"secret"}, "/", heard.handler());
  ASSERT_FALSE(start.ok());
  EXPECT_EQ(start.error().message(), "io: the single-instance socket belongs to another user");
  ssize_t bytes_told = -1;
  ASSERT_EQ(::read(told[0], &bytes_told, sizeof bytes_told), static_cast<ssize_t>(sizeof bytes_told));
  // Zero bytes received shows the start checked the socket's owner before sending anything.
  EXPECT_EQ(bytes_told, 0);
  ::waitpid(squatter, nullptr, 0);
  ::close(lock_holder);
  ::close(ready[0]);
  ::close(told[0]);
}

TEST(SingleInstanceMessage, RoundTripsAndRefusesBadBytes) {
  // An empty argument is included to show that empty strings survive the round trip.
  detail::SecondStartMessage m{{"velmora", "", "--minimized"}, "/home/x"};
  std::string bytes = detail::encode(m);
  auto back = detail::decode(bytes);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->args, m.args);
  EXPECT_EQ(back->cwd, m.cwd);

  std::string huge_count = bytes;
  // Bytes 4 to 7, just past the four-byte magic, are overwritten to claim a count far beyond the
  // buffer's size.
  huge_count[4] = '\xff';
  huge_count[5] = '\xff';
  huge_count[6] = '\xff';
  huge_count[7] = '\x7f';
  const std::vector<std::pair<std::string, std::string>> bad = {
      {"empty", ""},
      {"wrong magic", "VLI2" + bytes.substr(4)},
      {"truncated", bytes.substr(0, bytes.size() - 1)},
      {"trailing byte", bytes + "x"},
      {"count larger than the bytes", huge_count},
      {"over the size limit", bytes + std::string(detail::max_second_start_message, 'x')},
  };
  // Each bad input must decode to an empty result.
  for (const auto& [name, input] : bad) EXPECT_FALSE(detail::decode(input)) << name;
}

}  // namespace
}  // namespace velmora::platform

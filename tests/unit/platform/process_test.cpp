/*
 * Checks spawn, spawn_detached and ProcessHandle on real processes started through /bin/sh: pipes
 * and exit statuses, arguments, environment, working folder, passed descriptors, start failures,
 * killing a process group, waiting on processes that are not this one's children, dying with the
 * client and background reaping of dropped children. Helpers wrap a script in a shell, read a pipe
 * to its end, parse a printed pid and count this process's zombie children. Many tests keep a
 * child alive by having it read a pipe the test holds, so closing that pipe decides when it ends.
 */
#include "platform/process.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <charconv>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "support/eventually.hpp"
#include "support/processes.hpp"
#include "support/temp_dir.hpp"

namespace velmora::platform {
namespace {

using namespace std::chrono_literals;

// The trailing "sh" becomes $0, so further args become $1 onward.
SpawnOptions shell(std::string script) {
  SpawnOptions o;
  o.program = "/bin/sh";
  o.args = {"-c", std::move(script), "sh"};
  return o;
}

// Reading to end of file needs every write end closed, the child's included; a read error becomes
// text so the comparison shows it.
std::string drain(UniqueFd fd) {
  auto text = read_to_end(fd.get());
  return text ? *text : "read failed: " + text.error().message();
}

// Parses the leading digits, so "123\n" gives 123; text without a leading digit leaves 0, which
// callers catch through ASSERT_GT or a failing open.
pid_t parse_pid(const std::string& text) {
  pid_t pid = 0;
  std::from_chars(text.data(), text.data() + text.size(), pid);
  return pid;
}

// Children of this process that have ended but were not collected.
int zombie_children() {
  int zombies = 0;
  for (const auto& process : test::list_processes()) {
    // A child stays in state Z until this process reaps it.
    if (process.state == 'Z' && process.parent == ::getpid()) ++zombies;
  }
  return zombies;
}

struct OutputCase {
  std::string name;
  SpawnOptions options;
  std::string stdin_text;
  std::string out;
  std::string err;
  ExitStatus status;
};

TEST(Process, OutputExitCodesAndOptions) {
  test::TempDir dir;
  // Returns a changed copy, so each case reads as a base script plus its changes.
  auto with = [](SpawnOptions o, auto&& change) {
    change(o);
    return o;
  };
  std::ofstream(dir.path() / "first") << "first ";
  std::ofstream(dir.path() / "second") << "second ";
  // Opened with close-on-exec, so they reach a child only through pass_fds.
  UniqueFd first(::open((dir.path() / "first").c_str(), O_RDONLY | O_CLOEXEC));
  UniqueFd second(::open((dir.path() / "second").c_str(), O_RDONLY | O_CLOEXEC));
  std::vector<OutputCase> cases = {
      {"separate pipes and an exit code",
       with(shell("echo out; echo err >&2; exit 3"), [](SpawnOptions& o) { o.out = o.err = Stdio::Pipe; }),
       "",
       "out\n",
       "err\n",
       {3, 0}},
      {"stderr merged into stdout",
       with(shell("echo a; echo b >&2; echo c"),
            [](SpawnOptions& o) {
              o.out = Stdio::Pipe;
              o.err_to_out = true;
            }),
       "",
       "a\nb\nc\n",
       "",
       {0, 0}},
      {"arguments pass through untouched",
       with(SpawnOptions{.program = "/bin/sh", .args = {"-c", "printf '%s|' \"$@\"", "sh", "a b", "", "*"}},
            [](SpawnOptions& o) { o.out = Stdio::Pipe; }),
       "",
       "a b||*|",
       "",
       {0, 0}},
      {"environment additions and replacements",
       with(shell("printf '%s %s' \"$VELMORA_TEST_VALUE\" \"$HOME\""),
            [](SpawnOptions& o) {
              o.out = Stdio::Pipe;
              // VELMORA_TEST_VALUE is given twice; the later x=y wins, and a value may contain =.
              o.env = {{"VELMORA_TEST_VALUE", "first"}, {"HOME", "/nowhere"}, {"VELMORA_TEST_VALUE", "x=y"}};
            }),
       "",
       "x=y /nowhere",
       "",
       {0, 0}},
      {"working folder",
       with(shell("pwd"),
            [&](SpawnOptions& o) {
              o.out = Stdio::Pipe;
              o.cwd = dir.path();
            }),
       "",
       dir.path().string() + "\n",
       "",
       {0, 0}},
      {"stdin pipe",
       with(shell("cat"), [](SpawnOptions& o) { o.in = o.out = Stdio::Pipe; }),
       "hello\nworld",
       "hello\nworld",
       "",
       {0, 0}},
      {"null stdin reads nothing",
       with(shell("cat; echo end"), [](SpawnOptions& o) { o.out = Stdio::Pipe; }),
       "",
       "end\n",
       "",
       {0, 0}},
      // The shell's own descriptors, listed by a child while the shell holds nothing else: in a pipe
      // the child may look before the shell has closed its ends of the pipe, and `; :` keeps the shell
      // from handing its place to ls.
      {"no descriptor of the client leaks",
       with(shell("ls /proc/$$/fd; :"), [](SpawnOptions& o) { o.out = Stdio::Pipe; }),
       "",
       "0\n1\n2\n",
       "",
       {0, 0}},
      {"passed descriptors arrive as 3 and 4, in order",
       with(shell("cat <&3; cat <&4; ls /proc/$$/fd; :"),
            [&](SpawnOptions& o) {
              o.out = Stdio::Pipe;
              // second is listed first, so it becomes 3 and cat <&3 prints it before first; the
              // listing then shows 0 to 4 and nothing else.
              o.pass_fds = {second.get(), first.get()};
            }),
       "",
       "second first 0\n1\n2\n3\n4\n",
       "",
       {0, 0}},
      {"killed by a signal", with(shell("kill -9 $$"), [](SpawnOptions&) {}), "", "", "", {std::nullopt, SIGKILL}},
  };
  // A descriptor opened without close-on-exec, as a careless library would.
  UniqueFd careless(::open("/dev/null", O_RDONLY));
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    // careless stays open without close-on-exec during every spawn, yet the no-leak case still
    // expects only 0, 1 and 2.
    auto child = spawn(c.options);
    ASSERT_TRUE(child.ok()) << child.error().message();
    // Empty when stdin is not a pipe; in is destroyed at the end of the if, so cat sees end of
    // input after the text.
    if (auto in = (*child)->take_stdin()) {
      ASSERT_EQ(::write(in.get(), c.stdin_text.data(), c.stdin_text.size()), static_cast<ssize_t>(c.stdin_text.size()));
    }
    auto out = (*child)->take_stdout();
    auto err = (*child)->take_stderr();
    // A stream that was not piped gives an empty handle and counts as empty text.
    EXPECT_EQ(out ? drain(std::move(out)) : "", c.out);
    EXPECT_EQ(err ? drain(std::move(err)) : "", c.err);
    EXPECT_EQ((*child)->wait(), c.status);
    // try_wait after wait must report the same status again.
    EXPECT_EQ((*child)->try_wait(), c.status);
  }
}

// Each bad start must fail in both spawn and spawn_detached with the errno of the failing step,
// e.g. 13 (EACCES) for a file without execute permission, and leave no zombie behind.
TEST(Process, StartFailuresCarryTheSystemError) {
  test::TempDir dir;
  std::ofstream(dir.path() / "not-executable") << "#!/bin/sh\n";
  struct Case {
    SpawnOptions options;
    std::string message;
  } cases[] = {
      {SpawnOptions{.program = dir.path() / "missing"}, "io: No such file or directory (os error 2)"},
      {SpawnOptions{.program = dir.path() / "not-executable"}, "io: Permission denied (os error 13)"},
      {SpawnOptions{.program = "/bin/sh", .cwd = dir.path() / "gone"}, "io: No such file or directory (os error 2)"},
  };
  for (auto& c : cases) {
    auto child = spawn(c.options);
    ASSERT_FALSE(child.ok());
    EXPECT_EQ(child.error().message(), c.message);
    auto detached = spawn_detached(c.options);
    ASSERT_FALSE(detached.ok());
    EXPECT_EQ(detached.error().message(), c.message);
  }
  EXPECT_EQ(zombie_children(), 0);
}

TEST(Process, KillTakesTheWholeProcessGroup) {
  // The shell starts a grandchild in its group and waits; kill() must end both. The grandchild must
  // outlive the checks by itself: a background job's input is /dev/null, so `cat` would end at once.
  auto o = shell("sleep 600 & echo $!; wait");
  o.in = o.out = Stdio::Pipe;
  auto child = spawn(o);
  ASSERT_TRUE(child.ok());
  auto out = (*child)->take_stdout();
  // Read byte by byte up to the newline, since the shell keeps stdout open while it waits and a
  // read to the end would not return.
  std::string line;
  char c;
  while (::read(out.get(), &c, 1) == 1 && c != '\n') line += c;
  auto grandchild = ProcessHandle::open(parse_pid(line));
  ASSERT_TRUE(grandchild.ok());
  // The grandchild's group id is the child's pid, so the child leads its own process group.
  EXPECT_EQ(::getpgid(grandchild->pid()), (*child)->pid());
  // A zero-length wait is false while the process runs.
  EXPECT_FALSE(grandchild->wait_for(0ms));

  EXPECT_TRUE((*child)->kill().ok());
  EXPECT_EQ((*child)->wait(), (ExitStatus{std::nullopt, SIGKILL}));
  // The shell was killed before reaping it, so only the group kill can have ended it; 30 s is an
  // upper bound.
  EXPECT_TRUE(grandchild->wait_for(30s));
  EXPECT_TRUE((*child)->kill().ok()) << "killing an ended child is not an error";
}

TEST(Process, WaitsForAProcessItDidNotStart) {
  // The shell starts `cat` in the background and exits: cat is then nobody's child of ours. It
  // reads a pipe we hold, so it ends exactly when we close it.
  auto o = shell("exec 3<&0; cat <&3 >/dev/null 3<&- & echo $!");
  // exec 3<&0 keeps the pipe as descriptor 3, so the background cat still reads it although a
  // background job's stdin is /dev/null.
  o.in = o.out = Stdio::Pipe;
  auto child = spawn(o);
  ASSERT_TRUE(child.ok());
  auto in = (*child)->take_stdin();
  pid_t orphan = parse_pid(drain((*child)->take_stdout()));
  EXPECT_EQ((*child)->wait(), (ExitStatus{0, 0}));
  ASSERT_GT(orphan, 0);
  // ECHILD shows cat is not a child of this process, so only ProcessHandle can wait for it.
  ASSERT_LT(::waitpid(orphan, nullptr, WNOHANG), 0);
  EXPECT_EQ(errno, ECHILD);

  auto handle = ProcessHandle::open(orphan);
  ASSERT_TRUE(handle.ok()) << handle.error().message();
  EXPECT_FALSE(handle->wait_for(0ms));
  // Closing the pipe ends cat; wait returns once it is gone, and a zero-length wait then reports
  // it ended.
  in.reset();
  handle->wait();
  EXPECT_TRUE(handle->wait_for(0ms));
}

TEST(Process, OpeningAnEndedProcessFails) {
  auto child = spawn(shell("exit 0"));
  ASSERT_TRUE(child.ok());
  pid_t pid = (*child)->pid();
  (*child)->wait();
  // Replacing the Child with an error destroys it before the ended pid is opened.
  child = AppError::internal("dropped");
  auto handle = ProcessHandle::open(pid);
  ASSERT_FALSE(handle.ok());
  // ESRCH, os error 3, for a pid with no process; 0 and -1 are refused as well.
  EXPECT_EQ(handle.error().message(), "io: No such process (os error 3)");
  EXPECT_FALSE(ProcessHandle::open(0).ok());
  EXPECT_FALSE(ProcessHandle::open(-1).ok());
}

TEST(Process, DiesWithTheClientButNotWithTheThreadThatAskedForIt) {
  ::signal(SIGPIPE, SIG_IGN);
  std::shared_ptr<Child> child;
  // The spawning thread ends at once; the child must survive that and end only with the whole
  // client.
  std::thread([&] {
    auto o = shell("cat");
    o.in = o.out = Stdio::Pipe;
    o.die_with_client = true;
    auto started = spawn(o);
    ASSERT_TRUE(started.ok());
    child = *started;
  }).join();
  ASSERT_TRUE(child);
  // Let some time pass in a way that needs the process machinery: another child's whole life.
  auto other = spawn(shell("exit 0"));
  ASSERT_TRUE(other.ok());
  (*other)->wait();

  auto in = child->take_stdin();
  // SIGPIPE is ignored above, so if cat had died this write would fail with an error instead of
  // killing the test.
  ASSERT_EQ(::write(in.get(), "alive", 5), 5);
  in.reset();
  EXPECT_EQ(drain(child->take_stdout()), "alive");
  EXPECT_EQ(child->wait(), (ExitStatus{0, 0}));
}

TEST(Process, AChildAskedToDieWithTheClientDoes) {
  // A helper process plays the client: it starts `cat` through spawn() with die_with_client and is
  // then killed. cat reads a pipe that only this test holds, so nothing but the signal can end it.
  int feed[2];
  int report[2];
  ASSERT_EQ(::pipe2(feed, O_CLOEXEC), 0);
  ASSERT_EQ(::pipe2(report, O_CLOEXEC), 0);
  // The helper stands in as the client; it sends cat's pid back over report, or -1 if spawn
  // failed.
  pid_t helper = ::fork();
  ASSERT_GE(helper, 0);
  if (helper == 0) {
    ::dup2(feed[0], STDIN_FILENO);
    ::close(feed[1]);
    auto o = shell("exec cat >/dev/null");
    // Inherit hands the helper's stdin, the read end of feed, on to cat.
    o.in = Stdio::Inherit;
    o.die_with_client = true;
    auto started = spawn(o);
    pid_t pid = started.ok() ? (*started)->pid() : -1;
    (void)::write(report[1], &pid, sizeof pid);
    // Waits until the test kills it.
    for (;;) ::pause();
  }
  ::close(feed[0]);
  ::close(report[1]);
  pid_t grandchild = -1;
  ASSERT_EQ(::read(report[0], &grandchild, sizeof grandchild), static_cast<ssize_t>(sizeof grandchild));
  ::close(report[0]);
  ASSERT_GT(grandchild, 0);
  auto handle = ProcessHandle::open(grandchild);
  ASSERT_TRUE(handle.ok());
  // cat is running with its input still open.
  EXPECT_FALSE(handle->wait_for(0ms));

  ::kill(helper, SIGKILL);
  ::waitpid(helper, nullptr, 0);
  // The test still holds feed's write end here, so only the helper's death can have ended cat.
  EXPECT_TRUE(handle->wait_for(30s));
  ::close(feed[1]);
}

TEST(Process, DetachedProcessesAreNotOursToReapOrKill) {
  test::TempDir dir;
  auto o = shell("exec cat");
  o.in = Stdio::Inherit;
  int feed[2];
  ASSERT_EQ(::pipe(feed), 0);
  // The detached process reads a pipe we hold (inherited as its stdin through ours).
  int saved_stdin = ::dup(STDIN_FILENO);
  ::dup2(feed[0], STDIN_FILENO);
  // stdin is briefly the read end of feed so the detached cat inherits that pipe; it is restored
  // right after.
  auto pid = spawn_detached(o);
  ::dup2(saved_stdin, STDIN_FILENO);
  ::close(saved_stdin);
  ::close(feed[0]);
  ASSERT_TRUE(pid.ok()) << pid.error().message();

  auto handle = ProcessHandle::open(*pid);
  ASSERT_TRUE(handle.ok());
  EXPECT_FALSE(handle->wait_for(0ms));
  // Not a child of this process, and in another session and process group.
  ASSERT_LT(::waitpid(*pid, nullptr, WNOHANG), 0);
  EXPECT_EQ(errno, ECHILD);
  EXPECT_NE(::getsid(*pid), ::getsid(0));
  EXPECT_NE(::getpgid(*pid), ::getpgid(0));

  ::close(feed[1]);
  // Closing the only write end ends cat, and no zombie may be left in this process.
  EXPECT_TRUE(handle->wait_for(30s));
  EXPECT_EQ(zombie_children(), 0);

  auto piped = shell("true");
  piped.out = Stdio::Pipe;
  // A detached process cannot be given a pipe, so asking for one is refused.
  EXPECT_FALSE(spawn_detached(piped).ok());
}

TEST(Process, DroppedChildrenAreReapedInTheBackground) {
  std::vector<UniqueFd> feeds;
  // Each Child is dropped at the end of its iteration while cat still blocks on stdin; only the
  // write ends are kept.
  for (int i = 0; i < 5; ++i) {
    auto o = shell("cat");
    o.in = Stdio::Pipe;
    auto child = spawn(o);
    ASSERT_TRUE(child.ok());
    feeds.push_back((*child)->take_stdin());
  }
  auto quick = spawn(shell("exit 0"));
  ASSERT_TRUE(quick.ok());
  // The quick child is dropped whether or not it has exited yet.
  quick = AppError::internal("dropped");
  feeds.clear();  // the five cats end now, after their Child objects are gone
  // eventually retries, since the reaping happens in the background after the drop.
  EXPECT_TRUE(test::eventually([] { return zombie_children() == 0; }));
}

TEST(Process, CurrentExecutableAndPid) {
  auto path = current_executable_path();
  ASSERT_TRUE(path);
  // The test binary is expected to be named test_process.
  EXPECT_EQ(path->filename(), "test_process");
  EXPECT_EQ(current_pid(), ::getpid());
}

}  // namespace
}  // namespace velmora::platform

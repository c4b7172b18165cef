// The shell's wait for WebKit's helpers: only this process's children of the given name count, one that
// ends is seen to end, and one that hangs costs no more than the limit.
#include <glib.h>
#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <optional>

#include "shell/gtk/child_exit_watch.hpp"

extern char** environ;

namespace velmora::shell::gtk {
namespace {

using namespace std::chrono_literals;

// A child that runs until it is killed, under the command name "sleep".
class Sleeper {
 public:
  Sleeper() {
    char program[] = "sleep";
    char duration[] = "1000";
    char* argv[] = {program, duration, nullptr};
    EXPECT_EQ(posix_spawnp(&pid_, "sleep", nullptr, nullptr, argv, environ), 0);
    pidfd_ = static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0));
  }
  ~Sleeper() {
    stop();
    waitpid(pid_, nullptr, 0);
    if (pidfd_ >= 0) ::close(pidfd_);
  }
  void stop() { kill(pid_, SIGKILL); }
  pid_t pid() const { return pid_; }
  int pidfd() const { return pidfd_; }

 private:
  pid_t pid_ = 0;
  int pidfd_ = -1;
};

TEST(ChildExitWatch, AwaitsTheNamedChildrenWhileTheyWork) {
  Sleeper hung;
  EXPECT_FALSE(ChildExitWatch("sleep").wait(10ms, 600s)) << "a child that stands idle is taken as hung";
  EXPECT_FALSE(ChildExitWatch("sleep").wait(600s, 10ms)) << "the wait ends at its limit";
  EXPECT_TRUE(ChildExitWatch("WebKitNetwork").wait(600s, 600s)) << "a child of another name is not waited for";

  Sleeper told;
  ChildExitWatch watch("sleep");
  hung.stop();
  told.stop();
  EXPECT_TRUE(watch.wait(600s, 600s)) << "children that end are seen to end, reaped or not";
}

// The shell also awaits an answer the helpers work towards: it ends the wait once there, gives up on
// helpers that stand idle, and with no helper to look at nothing tells idle from slow, so only the
// limit ends it.
TEST(ChildExitWatch, AwaitsWhatTheChildrenWorkTowards) {
  Sleeper hung;
  EXPECT_TRUE(ChildExitWatch("sleep").wait_until([] { return true; }, 600s, 600s)) << "an answer already there";
  EXPECT_FALSE(ChildExitWatch("sleep").wait_until([] { return false; }, 10ms, 600s))
      << "children that stand idle give no answer";
  EXPECT_FALSE(ChildExitWatch("WebKitNetwork").wait_until([] { return false; }, 600s, 10ms))
      << "the wait ends at its limit";

  bool answered = false;
  const guint answer = g_timeout_add(
      50,
      +[](gpointer flag) -> gboolean {
        *static_cast<bool*>(flag) = true;
        return G_SOURCE_REMOVE;
      },
      &answered);
  EXPECT_TRUE(ChildExitWatch("WebKitNetwork").wait_until([&] { return answered; }, 1ms, 600s))
      << "with no child watched the idle limit does not end the wait";
  if (!answered) g_source_remove(answer);
}

// A helper still writing the pages' storage on a busy machine: however long it takes, it is not
// given up while it works, even with an idle limit far below its work, nor in the moment it ends. Each
// child ends once, so the test watches many.
TEST(ChildExitWatch, AChildThatWorksIsNotTakenAsHung) {
  for (int round = 0; round < 20; ++round) {
    pid_t worker = 0;
    char program[] = "sh";
    char flag[] = "-c";
    char script[] = "i=0; while [ $i -lt 20000 ]; do i=$((i+1)); done";
    char* argv[] = {program, flag, script, nullptr};
    ASSERT_EQ(posix_spawnp(&worker, "sh", nullptr, nullptr, argv, environ), 0);
    ChildExitWatch watch("sh");
    EXPECT_TRUE(watch.wait(1ms, 600s)) << "child " << round << " was taken as hung";
    waitpid(worker, nullptr, 0);
  }
}

platform::ProcStat line(char state) {
  platform::ProcStat stat;
  stat.state = state;
  return stat;
}

// The lines of a look are read one after another while the child goes on: one that tells of work or
// of an end anywhere in it keeps the child from being taken as idle.
TEST(ChildExitWatch, ALookTellsWorkAndEndsFromAnyOfItsParts) {
  using Line = std::optional<platform::ProcStat>;
  struct Case {
    const char* what;
    ChildLook look;
    bool idle;
  };
  const Case cases[] = {
      {"every thread asleep", {line('S'), {line('S'), line('S')}, false}, true},
      {"a thread running or runnable", {line('S'), {line('S'), line('R')}, false}, false},
      {"a thread waiting for the disk", {line('S'), {line('D')}, false}, false},
      {"a thread ending", {line('S'), {line('S'), line('X')}, false}, false},
      {"a thread gone by the time its line was read", {line('S'), {line('S'), Line()}, false}, false},
      {"a child that ended between its own line and its thread's", {line('R'), {line('Z')}, true}, false},
      {"a child whose number passed on to a sleeping process", {line('S'), {line('S')}, true}, false},
      {"a zombie", {line('Z'), {line('Z')}, false}, false},
      {"a child reaped", {Line(), {}, false}, false},
  };
  for (const Case& c : cases) {
    const ChildActivity activity = activity_of(c.look);
    EXPECT_EQ(!activity.busy && !activity.ended, c.idle) << c.what;
  }
}

// The descriptor is the child's own: a number that passed on to another process does not hide its end.
TEST(ChildExitWatch, ALookAsksTheChildsDescriptorWhetherItEnded) {
  pid_t gone = 0;
  char program[] = "true";
  char* argv[] = {program, nullptr};
  ASSERT_EQ(posix_spawnp(&gone, "true", nullptr, nullptr, argv, environ), 0);
  const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, gone, 0));
  ASSERT_GE(pidfd, 0);
  waitpid(gone, nullptr, 0);

  Sleeper successor;
  EXPECT_FALSE(look_at_child(successor.pid(), successor.pidfd()).ended);
  EXPECT_TRUE(look_at_child(successor.pid(), pidfd).ended) << "the lines read are another process's";
  ::close(pidfd);
}

}  // namespace
}  // namespace velmora::shell::gtk

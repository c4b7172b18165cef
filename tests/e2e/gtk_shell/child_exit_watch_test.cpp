// The shell's wait for WebKit's helpers: only this process's children of the given name count, one that
// ends is seen to end, and one that hangs costs no more than the limit.
#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>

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
  }
  ~Sleeper() {
    stop();
    waitpid(pid_, nullptr, 0);
  }
  void stop() { kill(pid_, SIGKILL); }

 private:
  pid_t pid_ = 0;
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

// A helper still writing the pages' storage on a busy machine: however long it takes, it is not
// given up while it works, even with an idle limit far below its work.
TEST(ChildExitWatch, AChildThatWorksIsNotTakenAsHung) {
  pid_t worker = 0;
  char program[] = "sh";
  char flag[] = "-c";
  char script[] = "i=0; while [ $i -lt 200000 ]; do i=$((i+1)); done";
  char* argv[] = {program, flag, script, nullptr};
  ASSERT_EQ(posix_spawnp(&worker, "sh", nullptr, nullptr, argv, environ), 0);
  ChildExitWatch watch("sh");
  EXPECT_TRUE(watch.wait(1ms, 600s));
  waitpid(worker, nullptr, 0);
}

}  // namespace
}  // namespace velmora::shell::gtk

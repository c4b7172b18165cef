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

TEST(ChildExitWatch, AwaitsTheNamedChildrenWithinItsLimit) {
  Sleeper hung;
  EXPECT_FALSE(ChildExitWatch("sleep").wait(10ms)) << "a child that hangs is reported once the limit has passed";
  EXPECT_TRUE(ChildExitWatch("WebKitNetwork").wait(60s)) << "a child of another name is not waited for";

  Sleeper told;
  ChildExitWatch watch("sleep");
  hung.stop();
  told.stop();
  EXPECT_TRUE(watch.wait(60s)) << "children that end are seen to end, reaped or not";
}

}  // namespace
}  // namespace velmora::shell::gtk

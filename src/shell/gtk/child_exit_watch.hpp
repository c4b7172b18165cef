#pragma once
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <string_view>
#include <vector>

namespace velmora::shell::gtk {

// Watches the children of this process whose command name (as the kernel cuts it, 15 bytes) starts
// with a given text, from construction on, so that their end can be awaited after they were told to
// go. Main thread only.
class ChildExitWatch {
 public:
  explicit ChildExitWatch(std::string_view name_prefix);
  ~ChildExitWatch();
  ChildExitWatch(const ChildExitWatch&) = delete;
  ChildExitWatch& operator=(const ChildExitWatch&) = delete;

  // Turns the default main context until every watched child has ended; whether they all ended. A
  // child that works (a thread running, waiting to run or waiting for the disk, or CPU time used) is
  // awaited however slow the machine is; the wait ends early once the children left have all stood
  // idle for `idle_limit` (hung), and at `limit` in any case (a child that spins).
  bool wait(std::chrono::milliseconds idle_limit, std::chrono::milliseconds limit);

 private:
  struct Child {
    pid_t pid;
    int pidfd;
  };
  std::vector<Child> children_;
};

// Whether the process works now (a thread running, runnable or in an uninterruptible wait), whether it
// has ended (a zombie, or gone), and the CPU time its threads have used, in clock ticks.
struct ChildActivity {
  bool busy = false;
  bool ended = true;
  std::uint64_t cpu_ticks = 0;
};
ChildActivity child_activity(pid_t pid);

}  // namespace velmora::shell::gtk

#pragma once
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/proc_stat.hpp"

namespace velmora::shell::gtk {

// Watches the children of this process whose command name (as the kernel cuts it, 15 bytes) starts
// with a given text, from construction on, so that their end can be awaited after they were told to
// go, or something they work at for as long as they work. Main thread only.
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

  // Turns the default main context until `done` holds, for something the watched children work
  // towards; whether it holds. Given up as wait() gives up, once the children have all stood idle for
  // `idle_limit` (or ended) and at `limit`; with no child watched, idle cannot be told from slow, and
  // only `limit` ends the wait.
  bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds idle_limit,
                  std::chrono::milliseconds limit);

 private:
  bool turn(const std::function<bool()>& done, std::chrono::milliseconds idle_limit, std::chrono::milliseconds limit);

  struct Child {
    pid_t pid;
    int pidfd;
  };
  std::vector<Child> children_;
};

// One look at a child, taken in this order: its own stat line (none once it is reaped), the lines of
// the threads listed under it (none for one gone by then), then whether its descriptor tells of its
// end. The lines are read one after another while the child goes on, so they may disagree; the
// descriptor, asked last, tells whether the child ended at any time during the look.
struct ChildLook {
  std::optional<platform::ProcStat> process;
  std::vector<std::optional<platform::ProcStat>> threads;
  bool ended = false;
};
ChildLook look_at_child(pid_t pid, int pidfd);

// What a look tells: whether the child works (a thread running, runnable, in an uninterruptible wait,
// or ending or gone between the listing and its own line), whether it has ended (its descriptor says
// so, or its own line is a zombie's or gone), and the CPU time its threads have used, in clock ticks.
struct ChildActivity {
  bool busy = false;
  bool ended = true;
  std::uint64_t cpu_ticks = 0;
};
ChildActivity activity_of(const ChildLook& look);

}  // namespace velmora::shell::gtk

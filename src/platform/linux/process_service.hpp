#pragma once
#include <sys/types.h>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>

#include "platform/unique_fd.hpp"

namespace velmora::platform::detail {

// The client's one long-lived process thread. It forks every child (so a child's parent-death signal
// is tied to a thread that never ends) and watches exit descriptors: it runs a callback when a
// watched process ends, which serves asynchronous waits and reaps children nobody waits for.
class ProcessService {
 public:
  // The service of the current process (a forked copy of the client gets its own).
  static ProcessService& instance();

  // Runs fn on the service thread and returns when it has run.
  void call(const std::function<void()>& fn);

  // An id for watch(), taken first so a cancellation handler can know it before the watch exists.
  std::uint64_t reserve_id();
  // Calls on_exit on the service thread once `fd` (a pidfd) is readable. The service owns the fd.
  void watch(std::uint64_t id, UniqueFd fd, std::function<void()> on_exit);
  // Removes a watch that has not fired; true when it was removed (its callback will never run).
  bool unwatch(std::uint64_t id);

  // Reaps a child once it ends, without anyone waiting for it.
  void adopt(pid_t pid, UniqueFd pidfd);

 private:
  ProcessService();
  void run();
  void wake();

  struct Watch {
    UniqueFd fd;
    std::function<void()> on_exit;
  };

  const pid_t owner_;
  UniqueFd wake_fd_;
  std::mutex mutex_;
  std::deque<std::function<void()>> jobs_;
  std::map<std::uint64_t, Watch> watches_;
  std::uint64_t next_id_ = 1;
};

}  // namespace velmora::platform::detail

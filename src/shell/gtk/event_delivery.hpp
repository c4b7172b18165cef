#pragma once
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace velmora::shell::gtk {

// Hands the events of any thread to the pages in gathered runs. Each script run costs a turn of the
// main loop here and a task in every page, so a burst of events (a core logging every connection) sent
// one by one kept both windows from answering for minutes. Here the events pushed since the last run
// travel together: one script per window per delivery, deliveries at least a frame apart (about 60 a
// second at most), the first event after a quiet spell delivered on the next turn of the loop. The page
// still hands each event to its listeners on its own, in the order pushed.
class EventDelivery {
 public:
  static constexpr std::chrono::milliseconds frame{16};

  // post: runs work on a later turn of the main loop (from any thread), dropping it once the owner is
  // gone. deliver: runs one script in every window; main thread.
  EventDelivery(std::function<void(std::function<void()>)> post, std::function<void(const std::string&)> deliver);
  ~EventDelivery();
  EventDelivery(const EventDelivery&) = delete;
  EventDelivery& operator=(const EventDelivery&) = delete;

  // Any thread; never waits for the main loop.
  void push(std::string event, std::string payload_json);

 private:
  void schedule();
  void deliver();

  std::function<void(std::function<void()>)> post_;
  std::function<void(const std::string&)> deliver_;
  std::mutex mutex_;
  std::vector<std::string> pending_;  // event, payload, event, payload, ...
  bool scheduled_ = false;
  // Main thread only.
  unsigned timer_ = 0;
  std::int64_t last_delivery_us_ = 0;  // the loop's monotonic clock; 0: none yet
};

}  // namespace velmora::shell::gtk

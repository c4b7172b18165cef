/*
 * Gathers event and payload pairs pushed from any thread and hands them to the main loop as one
 * dispatch script per delivery. push() posts schedule() only when no delivery is pending,
 * schedule() delivers at once or arms one timer, and deliver() takes the queue under the lock and
 * clears the pending flag.
 */
#include "shell/gtk/event_delivery.hpp"

#include <glib.h>

#include "shell/gtk/bridge_script.hpp"

namespace velmora::shell::gtk {

EventDelivery::EventDelivery(std::function<void(std::function<void()>)> post,
                             std::function<void(const std::string&)> deliver)
    : post_(std::move(post)), deliver_(std::move(deliver)) {}

EventDelivery::~EventDelivery() {
  if (timer_ != 0) g_source_remove(timer_);
}

void EventDelivery::push(std::string event, std::string payload_json) {
  bool first = false;
  {
    std::lock_guard lock(mutex_);
    pending_.push_back(std::move(event));
    pending_.push_back(std::move(payload_json));
    // Only the push that sets scheduled_ posts; later pushes join that delivery until deliver()
    // clears the flag.
    first = !scheduled_;
    scheduled_ = true;
  }
  if (first) post_([this] { schedule(); });
}

// The frame is measured on the main loop's own clock, the one its timers run on.
void EventDelivery::schedule() {
  const std::int64_t frame_us = std::chrono::microseconds(frame).count();
  const std::int64_t since_us = g_get_monotonic_time() - last_delivery_us_;
  if (last_delivery_us_ == 0 || since_us >= frame_us) {
    deliver();
    return;
  }
  // With 5000 µs since the last delivery the wait is (16000 - 5000 + 999) / 1000 = 11 ms, rounded
  // up so it never ends inside the frame.
  timer_ = g_timeout_add(
      static_cast<guint>((frame_us - since_us + 999) / 1000),
      [](gpointer self) -> gboolean {
        auto* delivery = static_cast<EventDelivery*>(self);
        delivery->timer_ = 0;
        delivery->deliver();
        return G_SOURCE_REMOVE;
      },
      this);
}

void EventDelivery::deliver() {
  std::vector<std::string> events;
  {
    std::lock_guard lock(mutex_);
    events.swap(pending_);
    scheduled_ = false;
  }
  last_delivery_us_ = g_get_monotonic_time();
  if (!events.empty()) deliver_(dispatch_script(events));
}

}  // namespace velmora::shell::gtk

#include "runtime/steady_timers.hpp"

#include <boost/asio/steady_timer.hpp>
#include <memory>

namespace velmora::runtime {

namespace {

// Installed in the caller's slot in place of the timer's own handler, which would point into the timer
// after it is freed: a parallel group may still emit to a member whose sleep has already ended.
struct CancelWait {
  std::weak_ptr<boost::asio::steady_timer> weak;

  void operator()(boost::asio::cancellation_type_t type) const {
    using boost::asio::cancellation_type;
    if ((type & (cancellation_type::terminal | cancellation_type::partial | cancellation_type::total)) ==
        cancellation_type::none) {
      return;
    }
    if (auto timer = weak.lock()) timer->cancel();
  }
};

}  // namespace

void SteadyTimers::start_sleep(Duration duration, Completion<boost::system::error_code> done,
                               boost::asio::cancellation_slot slot) {
  auto timer = std::make_shared<boost::asio::steady_timer>(executor(), duration);
  timer->async_wait([timer, done = std::move(done)](boost::system::error_code ec) mutable { done(ec); });
  if (slot.is_connected()) slot.emplace<CancelWait>(CancelWait{timer});
}

}  // namespace velmora::runtime

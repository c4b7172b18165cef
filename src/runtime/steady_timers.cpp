#include "runtime/steady_timers.hpp"

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/steady_timer.hpp>
#include <memory>

namespace velmora::runtime {

void SteadyTimers::start_sleep(Duration duration, Completion<boost::system::error_code> done,
                               boost::asio::cancellation_slot slot) {
  auto timer = std::make_shared<boost::asio::steady_timer>(executor(), duration);
  timer->async_wait(boost::asio::bind_cancellation_slot(
      slot, [timer, done = std::move(done)](boost::system::error_code ec) mutable { done(ec); }));
}

}  // namespace velmora::runtime

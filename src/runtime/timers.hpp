#pragma once
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/error_code.hpp>
#include <chrono>

#include "util/completion.hpp"

namespace velmora::runtime {

// The clock and the sleeps of everything time-driven (back-off, monitors, deadlines). Production uses
// SteadyTimers; tests use ManualTimers and move time by hand.
class Timers {
 public:
  using Clock = std::chrono::steady_clock;
  using Duration = Clock::duration;
  using TimePoint = Clock::time_point;

  // Sleeps whose handler has no executor of its own complete on `executor`.
  explicit Timers(boost::asio::any_io_executor executor) : executor_(std::move(executor)) {}
  virtual ~Timers() = default;

  const boost::asio::any_io_executor& executor() const { return executor_; }

  virtual TimePoint now() const = 0;

  // The calendar, for comparing with what is dated by it (a file's modification time): the system's.
  virtual std::chrono::system_clock::time_point calendar_now() const { return std::chrono::system_clock::now(); }

  // Completes with void(error_code) after the duration; operation_aborted when cancelled through the
  // handler's cancellation slot (for instance by a parallel group that another operation won).
  template <class Token>
  auto async_sleep(Duration duration, Token&& token) {
    return boost::asio::async_initiate<Token, void(boost::system::error_code)>(
        [this](auto handler, Duration d) {
          boost::asio::cancellation_slot slot = boost::asio::get_associated_cancellation_slot(handler);
          start_sleep(d, make_completion<boost::system::error_code>(std::move(handler), executor_), slot);
        },
        token, duration);
  }

  // Sleeps in a coroutine; a cancellation surfaces as a system_error in that coroutine.
  boost::asio::awaitable<void> sleep(Duration duration) { co_await async_sleep(duration, boost::asio::use_awaitable); }

 protected:
  virtual void start_sleep(Duration duration, Completion<boost::system::error_code> done,
                           boost::asio::cancellation_slot slot) = 0;

 private:
  boost::asio::any_io_executor executor_;
};

}  // namespace velmora::runtime

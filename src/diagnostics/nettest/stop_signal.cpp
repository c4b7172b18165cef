/*
 * Implements a one-shot stop signal as a closed channel, plus a registry that shares a single
 * signal among the tests joined since the last stop.
 */
#include "diagnostics/nettest/stop_signal.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace velmora::nettest {
namespace asio = boost::asio;

// Capacity 0: nothing is ever sent; the channel exists only to be closed.
StopSignal::StopSignal(asio::any_io_executor executor) : raised_(std::make_shared<Channel>(std::move(executor), 0)) {}

void StopSignal::request() {
  requested_.store(true);
  // Closing makes every pending and later receive complete at once, so any number of waiters wake.
  raised_->close();
}

asio::awaitable<void> StopSignal::wait() const {
  // Copies the shared pointer so the channel outlives the StopSignal while this wait is suspended.
  auto raised = raised_;
  // as_tuple turns the closed-channel error into a value instead of an exception, so the wait
  // simply ends.
  co_await raised->async_receive(asio::as_tuple(asio::use_awaitable));
}

std::shared_ptr<StopSignal> NetTestStops::join() {
  std::lock_guard lock(mutex_);
  // The registry holds a weak reference; once every test holding the signal has released it, the
  // next join creates a fresh one.
  auto signal = current_.lock();
  if (!signal) {
    signal = std::make_shared<StopSignal>(executor_);
    current_ = signal;
  }
  return signal;
}

bool NetTestStops::stop() {
  std::shared_ptr<StopSignal> signal;
  {
    std::lock_guard lock(mutex_);
    signal = current_.lock();
    // Cleared under the lock so tests joining after this stop get a new signal; request() runs
    // after the lock is released.
    current_.reset();
  }
  if (!signal) return false;
  signal->request();
  return true;
}

}  // namespace velmora::nettest

#pragma once
#include <atomic>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <optional>

#include "connection/session.hpp"
#include "runtime/async_locked.hpp"
#include "runtime/timers.hpp"

namespace velmora {

// Told once, by whoever takes a session out of the slot, that the session is over. The tasks that
// work on a session without holding the slot (its reconnect loop, its health monitor) wait on it, so
// they let go at once instead of at their next step.
// Its channel lives on the runtime's idle strand, with the health monitor that waits on it at every
// step: a wait's end then touches no other thread.
class SessionEnd {
 public:
  explicit SessionEnd(boost::asio::any_io_executor executor) : channel_(std::move(executor)) {}

  void signal();
  bool signalled() const { return signalled_.load(); }

  // Sleeps for `duration` on `timers`; false when the session ended first.
  boost::asio::awaitable<bool> sleep(runtime::Timers& timers, runtime::Timers::Duration duration);

  // The session slot, unless the session ends while waiting for it (then none). A task that holds
  // something the slot's holder may be waiting for (the core-owner lock) takes the slot this way.
  boost::asio::awaitable<std::optional<runtime::AsyncLocked<std::optional<Session>>::Guard>> lock(
      runtime::AsyncLocked<std::optional<Session>>& slot);

 private:
  using Channel = boost::asio::experimental::concurrent_channel<void(boost::system::error_code)>;
  std::atomic<bool> signalled_{false};
  Channel channel_;
};

}  // namespace velmora

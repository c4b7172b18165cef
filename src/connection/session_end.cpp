/*
 * Lets session tasks stop waiting once the session ends. `signal` closes the channel, which ends
 * any pending receive. `sleep` and `lock` each race their own wait against that receive, and the
 * first to finish decides the result.
 */
#include "connection/session_end.hpp"

#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace velmora {
namespace asio = boost::asio;

void SessionEnd::signal() {
  // The exchange lets only the first caller close the channel; any later call returns at once.
  if (signalled_.exchange(true)) return;
  channel_.close();
}

asio::awaitable<bool> SessionEnd::sleep(runtime::Timers& timers, runtime::Timers::Duration duration) {
  if (signalled()) co_return false;
  auto [order, sleep_error, end_error] =
      co_await asio::experimental::make_parallel_group(timers.async_sleep(duration, asio::deferred),
                                                       channel_.async_receive(asio::deferred))
          .async_wait(asio::experimental::wait_for_one(), asio::use_awaitable);
  // True only when the timer won the race without error and no signal arrived meanwhile.
  co_return order[0] == 0 && !sleep_error && !signalled();
}

asio::awaitable<std::optional<runtime::AsyncLocked<std::optional<Session>>::Guard>> SessionEnd::lock(
    runtime::AsyncLocked<std::optional<Session>>& slot) {
  using Guard = runtime::AsyncLocked<std::optional<Session>>::Guard;
  if (signalled()) co_return std::nullopt;
  auto [order, lock_error, guard, end_error] =
      co_await asio::experimental::make_parallel_group(slot.async_lock(asio::deferred),
                                                       channel_.async_receive(asio::deferred))
          .async_wait(asio::experimental::wait_for_one(), asio::use_awaitable);
  if (lock_error || !guard) co_return std::nullopt;
  co_return std::optional<Guard>(std::move(guard));
}

}  // namespace velmora

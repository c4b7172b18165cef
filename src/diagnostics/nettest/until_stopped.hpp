#pragma once
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <memory>
#include <optional>

#include "diagnostics/nettest/stop_signal.hpp"
#include "runtime/runtime.hpp"

namespace velmora::nettest {

namespace detail {

template <class T>
using Delivery = boost::asio::experimental::concurrent_channel<void(boost::system::error_code, T)>;

template <class T>
boost::asio::awaitable<void> deliver(std::shared_ptr<Delivery<T>> channel, boost::asio::awaitable<T> task) {
  T value = co_await std::move(task);
  channel->try_send(boost::system::error_code{}, std::move(value));
}

}  // namespace detail

// Runs `task` as a task of its own and waits for its result or for `stop`, whichever comes first:
// none when stopped. A stopped task is left to end at its own time limits and its result is dropped,
// so it must own everything it reads.
template <class T>
boost::asio::awaitable<std::optional<T>> until_stopped(runtime::Runtime& runtime, std::shared_ptr<StopSignal> stop,
                                                       boost::asio::awaitable<T> task) {
  namespace asio = boost::asio;
  using namespace asio::experimental::awaitable_operators;
  auto channel = std::make_shared<detail::Delivery<T>>(co_await asio::this_coro::executor, 1);
  runtime.spawn(detail::deliver<T>(channel, std::move(task)));
  auto first = co_await (channel->async_receive(asio::as_tuple(asio::use_awaitable)) || stop->wait());
  if (first.index() != 0) co_return std::nullopt;
  auto [error, value] = std::get<0>(std::move(first));
  if (error) co_return std::nullopt;
  co_return std::optional<T>(std::move(value));
}

}  // namespace velmora::nettest

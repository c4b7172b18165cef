#pragma once
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "runtime/runtime.hpp"

namespace velmora::nettest::detail {

template <class T>
using ResultChannel = boost::asio::experimental::concurrent_channel<void(boost::system::error_code, std::optional<T>)>;

template <class T>
boost::asio::awaitable<void> deliver_blocking(runtime::Runtime& runtime, std::function<T()> job,
                                              std::shared_ptr<ResultChannel<T>> channel) {
  T value = co_await runtime.run_blocking(std::move(job));
  channel->try_send(boost::system::error_code{}, std::optional<T>(std::move(value)));
}

}  // namespace velmora::nettest::detail

namespace velmora::nettest {

template <class T>
boost::asio::awaitable<std::optional<T>> blocking_within(runtime::Runtime& runtime, std::function<T()> job,
                                                         milliseconds limit) {
  namespace asio = boost::asio;
  using namespace asio::experimental::awaitable_operators;
  auto executor = co_await asio::this_coro::executor;
  auto channel = std::make_shared<detail::ResultChannel<T>>(executor, 1);
  runtime.spawn(detail::deliver_blocking<T>(runtime, std::move(job), channel));
  asio::steady_timer timer(executor, limit);
  auto first = co_await (channel->async_receive(asio::as_tuple(asio::use_awaitable)) ||
                         timer.async_wait(asio::as_tuple(asio::use_awaitable)));
  if (first.index() != 0) co_return std::nullopt;
  auto [error, value] = std::get<0>(std::move(first));
  if (error) co_return std::nullopt;
  co_return std::move(value);
}

}  // namespace velmora::nettest

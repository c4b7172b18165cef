#pragma once
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "runtime/runtime.hpp"

namespace velmora::nettest::detail {

template <class T>
using ResultChannel = boost::asio::experimental::concurrent_channel<void(boost::system::error_code, std::optional<T>)>;

template <class T>
boost::asio::awaitable<void> deliver_within(boost::asio::awaitable<T> task, std::shared_ptr<ResultChannel<T>> channel) {
  T value = co_await std::move(task);
  channel->try_send(boost::system::error_code{}, std::optional<T>(std::move(value)));
}

template <class T>
boost::asio::awaitable<T> run_blocking_job(runtime::Runtime& runtime, std::function<T()> job) {
  co_return co_await runtime.run_blocking(std::move(job));
}

}  // namespace velmora::nettest::detail

namespace velmora::nettest {

template <class T>
boost::asio::awaitable<std::optional<T>> task_within(runtime::Runtime& runtime, boost::asio::awaitable<T> task,
                                                     Limit& limit) {
  namespace asio = boost::asio;
  using namespace asio::experimental::awaitable_operators;
  auto channel = std::make_shared<detail::ResultChannel<T>>(co_await asio::this_coro::executor, 1);
  runtime.spawn(detail::deliver_within<T>(std::move(task), channel));
  auto first = co_await (channel->async_receive(asio::as_tuple(asio::use_awaitable)) || limit.wait());
  if (first.index() != 0) co_return std::nullopt;
  auto [error, value] = std::get<0>(std::move(first));
  if (error) co_return std::nullopt;
  co_return std::move(value);
}

template <class T>
boost::asio::awaitable<std::optional<T>> blocking_within(runtime::Runtime& runtime, std::function<T()> job,
                                                         Limit& limit) {
  co_return co_await task_within<T>(runtime, detail::run_blocking_job<T>(runtime, std::move(job)), limit);
}

}  // namespace velmora::nettest

#pragma once
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cstddef>
#include <memory>
#include <optional>

#include "runtime/runtime.hpp"

namespace velmora {

// A set of tasks started at once whose results are taken in the order they finish. Leaving the set
// before every result was taken abandons the rest: they run to their own end (each has a time limit
// of its own) and their results are dropped.
template <class T>
class FinishOrder {
 public:
  FinishOrder(boost::asio::any_io_executor executor, std::size_t capacity)
      : channel_(std::make_shared<Channel>(std::move(executor), capacity)) {}

  void spawn(runtime::Runtime& runtime, boost::asio::awaitable<T> task) {
    ++started_;
    runtime.spawn(deliver(channel_, std::move(task)));
  }

  // The next result to finish; none once every started task has delivered.
  boost::asio::awaitable<std::optional<T>> next() {
    if (taken_ == started_) co_return std::nullopt;
    auto [error, value] = co_await channel_->async_receive(use_tuple);
    ++taken_;
    if (error) co_return std::nullopt;
    co_return std::optional<T>(std::move(value));
  }

 private:
  using Channel = boost::asio::experimental::concurrent_channel<void(boost::system::error_code, T)>;
  static constexpr auto use_tuple = boost::asio::as_tuple(boost::asio::use_awaitable);

  static boost::asio::awaitable<void> deliver(std::shared_ptr<Channel> channel, boost::asio::awaitable<T> task) {
    T value = co_await std::move(task);
    channel->try_send(boost::system::error_code{}, std::move(value));
  }

  std::shared_ptr<Channel> channel_;
  std::size_t started_ = 0;
  std::size_t taken_ = 0;
};

}  // namespace velmora

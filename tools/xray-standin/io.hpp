#pragma once
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <optional>
#include <string>

namespace velmora::standin {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using boost::system::error_code;
template <class T>
using awaitable = asio::awaitable<T>;

// Operations complete with their error code as a value: nothing here throws.
inline constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);

// Runs `op` until it completes or `limit` passes; on the deadline the operation is cancelled and the result
// is empty. `op` must not throw (use `use_tuple` inside).
template <class T>
awaitable<std::optional<T>> within(std::chrono::milliseconds limit, awaitable<T> op) {
  using namespace asio::experimental::awaitable_operators;
  asio::steady_timer timer(co_await asio::this_coro::executor, limit);
  auto result = co_await (std::move(op) || timer.async_wait(use_tuple));
  if (result.index() == 1) co_return std::nullopt;
  co_return std::move(std::get<0>(result));
}

// Reads until the first blank line. `buffer` may already hold bytes; on success the head (blank line
// included) is taken from its front and whatever followed stays in it. Empty on error, on end of stream and
// when the head would exceed `limit` bytes.
awaitable<std::optional<std::string>> read_head(tcp::socket& socket, std::string& buffer, std::size_t limit);

// Writes everything; false on error.
awaitable<bool> write_all(tcp::socket& socket, std::string bytes);

// Connects within `limit`; the error is Go-like text ("connection refused", "i/o timeout").
awaitable<std::optional<std::string>> connect_within(tcp::socket& socket, tcp::endpoint endpoint,
                                                     std::chrono::milliseconds limit);

// An error's text as the real core writes it: lower case first letter.
std::string error_text(const error_code& ec);

}  // namespace velmora::standin

/*
 * Wraps Boost.Asio socket operations as coroutines that return failure as a value: reading a
 * header block, writing a whole buffer, and connecting within a deadline, with error text shaped
 * like the core's messages.
 */
#include "io.hpp"

#include <boost/asio/read_until.hpp>
#include <boost/asio/write.hpp>
#include <cctype>

namespace velmora::standin {

awaitable<std::optional<std::string>> read_head(tcp::socket& socket, std::string& buffer, std::size_t limit) {
  // The dynamic buffer's limit makes the read fail once buffer would grow past it without finding
  // the delimiter; n counts up to and including the blank line.
  auto [ec, n] = co_await asio::async_read_until(socket, asio::dynamic_buffer(buffer, limit), "\r\n\r\n", use_tuple);
  if (ec) co_return std::nullopt;
  std::string head = buffer.substr(0, n);
  buffer.erase(0, n);
  co_return head;
}

awaitable<bool> write_all(tcp::socket& socket, std::string bytes) {
  auto [ec, n] = co_await asio::async_write(socket, asio::buffer(bytes), use_tuple);
  co_return !ec;
}

awaitable<std::optional<std::string>> connect_within(tcp::socket& socket, tcp::endpoint endpoint,
                                                     std::chrono::milliseconds limit) {
  // The lambda captures socket and endpoint by reference, which works because it is awaited inside
  // this same coroutine frame.
  auto connect = [&]() -> awaitable<error_code> {
    auto [ec] = co_await socket.async_connect(endpoint, use_tuple);
    co_return ec;
  };
  auto result = co_await within(limit, connect());
  if (!result) {
    // A timed-out connect closes the socket and reports Go's timeout wording instead of the
    // cancellation error.
    socket.close();
    co_return "i/o timeout";
  }
  if (*result) co_return error_text(*result);
  co_return std::nullopt;
}

std::string error_text(const error_code& ec) {
  std::string text = ec.message();
  // Only the first letter is lowered, so "Connection refused" becomes "connection refused".
  if (!text.empty()) text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  return text;
}

}  // namespace velmora::standin

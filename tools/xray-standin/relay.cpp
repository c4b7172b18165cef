/*
 * Pumps bytes between two TCP sockets in both directions at once, each direction a coroutine with
 * its own 16 KiB buffer that first writes the bytes handed in and then copies chunk by chunk. The
 * two coroutines share both sockets: an end of input from the client only half-closes the remote's
 * sending side, while any error, or any end from the remote, closes both sockets, so the other
 * direction's pending read or write fails and it returns too.
 */
#include "relay.hpp"

#include <array>
#include <boost/asio/write.hpp>

namespace velmora::standin {
namespace {

// A null pointer means that direction is not counted, so callers pass counters through without
// checking.
void add(std::uint64_t* counter, std::size_t n) {
  if (counter) *counter += n;
}

void close_both(tcp::socket& a, tcp::socket& b) {
  error_code ignored;
  a.close(ignored);
  b.close(ignored);
}

awaitable<void> client_to_remote(tcp::socket& client, tcp::socket& remote, std::string first, Counters counters) {
  add(counters.uplink, first.size());
  // Bytes are counted before the write, so a chunk whose write fails is still counted.
  if (!first.empty() && !co_await write_all(remote, std::move(first))) co_return close_both(client, remote);
  std::array<char, 16384> chunk;
  while (true) {
    auto [ec, n] = co_await client.async_read_some(asio::buffer(chunk), use_tuple);
    if (ec == asio::error::eof) {
      error_code ignored;
      // The remote stays open so its answer can still reach the client through remote_to_client.
      remote.shutdown(tcp::socket::shutdown_send, ignored);
      co_return;
    }
    if (ec) co_return close_both(client, remote);
    add(counters.uplink, n);
    auto [write_ec, written] = co_await asio::async_write(remote, asio::buffer(chunk.data(), n), use_tuple);
    if (write_ec) co_return close_both(client, remote);
  }
}

awaitable<void> remote_to_client(tcp::socket& client, tcp::socket& remote, std::string first, Counters counters) {
  add(counters.downlink, first.size());
  if (!first.empty() && !co_await write_all(client, std::move(first))) co_return close_both(client, remote);
  std::array<char, 16384> chunk;
  while (true) {
    auto [ec, n] = co_await remote.async_read_some(asio::buffer(chunk), use_tuple);
    if (ec) co_return close_both(client, remote);
    add(counters.downlink, n);
    auto [write_ec, written] = co_await asio::async_write(client, asio::buffer(chunk.data(), n), use_tuple);
    if (write_ec) co_return close_both(client, remote);
  }
}

}  // namespace

awaitable<void> relay(tcp::socket& client, tcp::socket& remote, std::string to_remote, std::string to_client,
                      Counters counters) {
  using namespace asio::experimental::awaitable_operators;
  // Finishes only when both directions have returned.
  co_await (client_to_remote(client, remote, std::move(to_remote), counters) &&
            remote_to_client(client, remote, std::move(to_client), counters));
}

}  // namespace velmora::standin

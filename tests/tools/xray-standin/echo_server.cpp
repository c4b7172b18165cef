#include "echo_server.hpp"

#include <array>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

namespace velmora::testing {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
// Errors come back as the first tuple element instead of being thrown, so each coroutine can end
// on a closed or reset socket without an exception escaping.
constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);

// The socket is taken by value, so each detached coroutine owns its connection. The connection
// closes when the loop returns on the first read or write error, including the peer closing its
// end.
asio::awaitable<void> echo(tcp::socket socket) {
  std::array<char, 16384> chunk;
  while (true) {
    // `async_read_some` returns as soon as any bytes arrive, from 1 up to 16384. Only those `n`
    // bytes are written back, so a 9-byte send is echoed as exactly 9 bytes.
    auto [ec, n] = co_await socket.async_read_some(asio::buffer(chunk), use_tuple);
    if (ec) co_return;
    auto [write_ec, written] = co_await asio::async_write(socket, asio::buffer(chunk.data(), n), use_tuple);
    if (write_ec) co_return;
  }
}

asio::awaitable<void> accept(tcp::acceptor& acceptor, std::atomic<unsigned>& connections) {
  while (acceptor.is_open()) {
    auto [ec, socket] = co_await acceptor.async_accept(use_tuple);
    // A failed accept does not end the loop; it tries again for as long as the acceptor stays
    // open.
    if (ec) continue;
    ++connections;
    asio::co_spawn(acceptor.get_executor(), echo(std::move(socket)), asio::detached);
  }
}

}  // namespace

EchoServer::EchoServer() : acceptor_(io_, tcp::endpoint(asio::ip::address_v4::loopback(), 0)) {
  port_ = acceptor_.local_endpoint().port();
  // Port 0 in the endpoint above lets the system pick a free port. `port_` must be read after
  // binding so tests can connect to the real port.
  asio::co_spawn(io_, accept(acceptor_, connections_), asio::detached);
  thread_ = std::thread([this] { io_.run(); });
}

EchoServer::~EchoServer() {
  // Closing is posted so that it runs on the io thread, which is the only thread that touches the
  // acceptor.
  asio::post(io_, [this] { acceptor_.close(); });
  io_.stop();
  thread_.join();
}

}  // namespace velmora::testing

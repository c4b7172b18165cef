/*
 * Runs the diagnostics' own network steps under a Limit: name resolution in a blocking job, a bare
 * TCP connect, and an HTTPS GET that reads only the head of the answer. Each socket step sets a
 * Limit::watch that closes the socket when the limit passes, so an operation still pending
 * completes at once. failure_of then reports the failure as the limit's time-out, whatever error
 * the closed operation gave. Stopwatch measures elapsed milliseconds on the steady clock.
 */
#include "diagnostics/nettest/net_io.hpp"

#include <openssl/ssl.h>

#include <boost/asio/ssl/context.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/write.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>

#include "net/http_url.hpp"

namespace velmora::nettest {
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using asio::ip::tcp;

namespace {

constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);

// A failure once the limit passed is the limit's, whatever error the ended operation completed with.
FetchFailure failure_of(const boost::system::error_code& ec, const Limit& limit) {
  if (limit.passed()) return FetchFailure{true, beast::error::timeout};
  return FetchFailure{false, ec};
}

std::string host_header(const std::string& name, std::uint16_t port) {
  // A name holding a colon is an IPv6 literal and is bracketed, and the port is left out only when
  // it is 443: "::1" on port 8443 gives "[::1]:8443".
  std::string host = name.find(':') != std::string::npos ? "[" + name + "]" : name;
  if (port != 443) host += ":" + std::to_string(port);
  return host;
}

// Tries each target in turn until one accepts; the last error when none did.
asio::awaitable<boost::system::error_code> connect_any(tcp::socket& socket, const std::vector<tcp::endpoint>& targets,
                                                       Limit& limit) {
  // host_not_found is the result only when there are no targets.
  boost::system::error_code last = asio::error::host_not_found;
  auto closing = limit.watch([&socket] {
    boost::system::error_code ignored;
    socket.close(ignored);
  });
  for (const tcp::endpoint& target : targets) {
    if (limit.passed()) co_return beast::error::timeout;
    boost::system::error_code ignored;
    // Closing first drops the previous attempt's socket, so each target is tried on a fresh one.
    socket.close(ignored);
    auto [ec] = co_await socket.async_connect(target, use_tuple);
    if (!ec) co_return ec;
    last = ec;
  }
  co_return last;
}

}  // namespace

asio::awaitable<std::optional<std::vector<Address>>> resolve_within(runtime::Runtime& runtime,
                                                                    std::shared_ptr<const platform::Resolver> resolver,
                                                                    std::string host, Limit& limit) {
  // An address literal is answered at once, without calling the resolver.
  boost::system::error_code literal_error;
  Address literal = asio::ip::make_address(host, literal_error);
  if (!literal_error) co_return std::vector<Address>{literal};
  std::function<std::vector<Address>()> job = [resolver, host]() -> std::vector<Address> {
    auto found = resolver->resolve(host);
    // A resolver failure becomes an empty list, which gives none, just like a job that the limit
    // cut short.
    return found ? std::move(*found) : std::vector<Address>{};
  };
  auto found = co_await blocking_within<std::vector<Address>>(runtime, std::move(job), limit);
  if (!found || found->empty()) co_return std::nullopt;
  co_return found;
}

asio::awaitable<Result<void, FetchFailure>> tcp_connect_within(std::vector<tcp::endpoint> targets, Limit& limit) {
  if (targets.empty()) co_return FetchFailure{false, asio::error::host_not_found};
  tcp::socket socket(co_await asio::this_coro::executor);
  const boost::system::error_code ec = co_await connect_any(socket, targets, limit);
  if (ec) co_return failure_of(ec, limit);
  boost::system::error_code ignored;
  // Only reachability is measured, so the connection is closed as soon as it is made.
  socket.close(ignored);
  co_return Result<void, FetchFailure>{};
}

asio::awaitable<Result<AnswerHead, FetchFailure>> https_get_head(std::vector<tcp::endpoint> targets,
                                                                 std::string server_name, std::uint16_t port,
                                                                 std::string path, Limit& limit) {
  if (targets.empty()) co_return FetchFailure{false, asio::error::host_not_found};
  asio::ssl::context tls(asio::ssl::context::tls_client);
  tls.set_verify_mode(asio::ssl::verify_none);
  beast::ssl_stream<beast::tcp_stream> stream(co_await asio::this_coro::executor, tls);
  tcp::socket& socket = beast::get_lowest_layer(stream).socket();

  const boost::system::error_code connect_ec = co_await connect_any(socket, targets, limit);
  if (connect_ec) co_return failure_of(connect_ec, limit);
  // connect_any's own watch ended when it returned, so a new watch covers the handshake, the write
  // and the read.
  auto closing = limit.watch([&socket] {
    boost::system::error_code ignored;
    socket.close(ignored);
  });
  // The limit may have passed between the connect and the new watch, when there was no socket to
  // close; this check catches that case.
  if (limit.passed()) co_return failure_of(beast::error::timeout, limit);
  // SNI is sent only for a host name, never for an IP literal or an empty name.
  if (!net::is_ip_literal(server_name) && !server_name.empty())
    SSL_set_tlsext_host_name(stream.native_handle(), server_name.c_str());
  auto [handshake_ec] = co_await stream.async_handshake(asio::ssl::stream_base::client, use_tuple);
  if (handshake_ec) co_return failure_of(handshake_ec, limit);

  http::request<http::empty_body> request{http::verb::get, path, 11};
  request.set(http::field::host, host_header(server_name, port));
  request.set(http::field::accept, "*/*");
  auto [write_ec, written] = co_await http::async_write(stream, request, use_tuple);
  (void)written;
  if (write_ec) co_return failure_of(write_ec, limit);

  beast::flat_buffer buffer;
  http::response_parser<http::empty_body> parser;
  // With an empty body type, only the status line and the headers are read, and any body is left
  // unread.
  auto [read_ec, read] = co_await http::async_read_header(stream, buffer, parser, use_tuple);
  (void)read;
  if (read_ec) co_return failure_of(read_ec, limit);
  AnswerHead head;
  head.status = parser.get().result_int();
  auto date = parser.get().find(http::field::date);
  // The Date value is copied out because the parser's storage ends with this function.
  if (date != parser.get().end()) head.date = std::string(date->value());
  co_return head;
}

Stopwatch::Stopwatch() : start_(std::chrono::steady_clock::now()) {}

std::uint64_t Stopwatch::ms() const {
  const auto now = std::chrono::steady_clock::now();
  // A clock reading before the start gives 0 instead of a negative span.
  if (now < start_) return 0;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<milliseconds>(now - start_).count());
}

}  // namespace velmora::nettest

/*
 * Opens the outbound TCP stream for one connection according to its outbound kind. Freedom
 * connects directly. Vless and hysteria send a tunnel request to their server and expect an
 * HTTP-style 200 answer. Socks runs a SOCKS5 CONNECT. Blackhole and dns give an error. The server
 * kinds reach their server through reach_server, which can call dial again for the outbound named
 * by dialerProxy, so proxies chain. Failures come back as error text, which dial_server and
 * dial_socks also log at warning level.
 */
#include "dialer.hpp"

#include <array>
#include <boost/asio/read.hpp>
#include <random>

#include "handshake.hpp"
#include "log.hpp"

namespace velmora::standin {
namespace {

std::string component(const OutboundConfig& outbound) { return "proxy/" + outbound.protocol + "/outbound"; }

// Writes the first 200 bytes in pieces of 20-50 bytes 5-10 ms apart, the way a fragmenting dialer splits
// a TLS ClientHello, then the rest.
awaitable<bool> write_in_pieces(tcp::socket& socket, std::string bytes) {
  // One generator, seeded once, is shared by all calls.
  static std::minstd_rand random{std::random_device{}()};
  std::size_t done = 0;
  while (done < std::min<std::size_t>(bytes.size(), 200)) {
    // 20 + random() % 31 gives 20 to 50 bytes, cut to what remains. A piece may run past byte 200,
    // since only the loop condition looks at 200.
    std::size_t piece = std::min<std::size_t>(20 + random() % 31, bytes.size() - done);
    if (!co_await write_all(socket, bytes.substr(done, piece))) co_return false;
    done += piece;
    asio::steady_timer pause(co_await asio::this_coro::executor, std::chrono::milliseconds(5 + random() % 6));
    co_await pause.async_wait(use_tuple);
  }
  // Example: a 150-byte request goes entirely in pieces and needs no final write. A 300-byte one
  // sends its tail of about 100 bytes in one write.
  co_return done == bytes.size() || co_await write_all(socket, bytes.substr(done));
}

}  // namespace

awaitable<Result<Tunnel, std::string>> Dialer::dial(const OutboundConfig& outbound, Destination destination,
                                                    std::uint64_t conn_id, std::chrono::milliseconds limit) const {
  switch (outbound.kind) {
    case OutboundKind::Freedom: {
      auto stream = co_await connect_direct(destination, limit);
      // A direct failure is logged at info level only; the caller decides what else to report.
      if (!stream) log_conn(Level::Info, conn_id, "proxy/freedom: failed to open connection > " + stream.error());
      co_return stream;
    }
    case OutboundKind::Vless:
    case OutboundKind::Hysteria:
      co_return co_await dial_server(outbound, destination, conn_id, limit);
    case OutboundKind::Socks:
      co_return co_await dial_socks(outbound, destination, conn_id, limit);
    case OutboundKind::Blackhole:
      log_conn(Level::Info, conn_id, "proxy/blackhole: blocked tcp:" + destination.text());
      co_return fail(std::string("blocked"));
    case OutboundKind::Dns:
      // Dns breaks out of the switch to the error after it.
      break;
  }
  co_return fail(std::string("the dns outbound carries no TCP stream"));
}

awaitable<Result<Tunnel, std::string>> Dialer::connect_direct(const Destination& destination,
                                                              std::chrono::milliseconds limit) const {
  tcp::socket socket(co_await asio::this_coro::executor);
  auto address = address_without_lookup(destination.host);
  // Only a literal address can be dialed; a host name is refused without any lookup.
  if (!address) co_return fail("lookup " + destination.host + ": no such host");
  if (auto error = co_await connect_within(socket, {*address, destination.port}, limit)) {
    co_return fail("dial tcp " + destination.text() + ": " + *error);
  }
  co_return Tunnel{std::move(socket), {}};
}

awaitable<Result<Tunnel, std::string>> Dialer::reach_server(const OutboundConfig& outbound, std::uint64_t conn_id,
                                                            std::chrono::milliseconds limit, bool& split_hello) const {
  // An unknown dialerProxy tag gives nullptr, and the server is then dialed directly.
  const OutboundConfig* through =
      outbound.dialer_proxy.empty() ? nullptr : config_.find_outbound(outbound.dialer_proxy);
  // A non-freedom proxy reaches the server by dialing it as the destination through that proxy.
  // The request is then split only if the outbound is a freedom one, which this branch never is.
  if (through && through->kind != OutboundKind::Freedom) {
    log_conn(Level::Debug, conn_id,
             component(outbound) + ": dialing " + outbound.server.text() + " through [" + through->tag + "]");
    co_return co_await dial(*through, outbound.server, conn_id, limit);
  }
  // Through a freedom proxy the connection is direct, but the request is split when that proxy has
  // a fragment setting.
  split_hello = through && through->fragments_hello;
  co_return co_await connect_direct(outbound.server, limit);
}

awaitable<Result<Tunnel, std::string>> Dialer::dial_server(const OutboundConfig& outbound,
                                                           const Destination& destination, std::uint64_t conn_id,
                                                           std::chrono::milliseconds limit) const {
  auto failed = [&](const std::string& reason) {
    std::string text = "failed to dial " + outbound.server.text() + " > " + reason;
    log_conn(Level::Warning, conn_id, component(outbound) + ": " + text);
    return fail(text);
  };
  bool split_hello = false;
  auto stream = co_await reach_server(outbound, conn_id, limit, split_hello);
  if (!stream) co_return failed(stream.error());
  log_conn(Level::Debug, conn_id,
           component(outbound) + ": tunneling request to tcp:" + destination.text() + " via " + outbound.server.text());
  std::string request = tunnel_request(outbound, destination, split_hello);
  bool sent = split_hello ? co_await write_in_pieces(stream->socket, std::move(request))
                          : co_await write_all(stream->socket, std::move(request));
  if (!sent) co_return failed("connection closed by server");
  // within gives nothing on timeout. An empty inner result means the server closed before sending
  // a full head.
  auto head = co_await within(limit, read_head(stream->socket, stream->pending, 16384));
  if (!head) co_return failed("i/o timeout");
  if (!*head) co_return failed("connection closed by server");
  auto status = answer_status(**head);
  if (status != 200u) {
    // Only the answer's first line is reported, e.g. "server answered: HTTP/1.1 403 Forbidden".
    std::string first_line = (*head)->substr(0, (*head)->find("\r\n"));
    co_return failed("server answered: " + first_line);
  }
  co_return std::move(*stream);
}

awaitable<Result<Tunnel, std::string>> Dialer::dial_socks(const OutboundConfig& outbound,
                                                          const Destination& destination, std::uint64_t conn_id,
                                                          std::chrono::milliseconds limit) const {
  auto failed = [&](const std::string& reason) {
    std::string text = "failed to dial " + outbound.server.text() + " > " + reason;
    log_conn(Level::Warning, conn_id, "proxy/socks: " + text);
    return fail(text);
  };
  bool split_hello = false;
  auto stream = co_await reach_server(outbound, conn_id, limit, split_hello);
  if (!stream) co_return failed(stream.error());
  // The greeting offers only the no-auth method. The CONNECT request is sent in the same write
  // without waiting for the method choice; the replies are read together below.
  std::string request = std::string("\x05\x01\x00", 3);
  // The host length goes in one byte, so longer names are cut to 255 bytes.
  std::string host = destination.host.substr(0, 255);
  // The destination is always sent as address type 3 (domain name), even when the host is a
  // literal address.
  request += std::string("\x05\x01\x00\x03", 4) + static_cast<char>(host.size()) + host;
  // The port goes high byte first.
  request += static_cast<char>(destination.port >> 8);
  request += static_cast<char>(destination.port & 0xFF);
  if (!co_await write_all(stream->socket, request)) co_return failed("connection closed by server");
  // Method choice (2 bytes), then the reply up to its address type (4 bytes).
  std::array<unsigned char, 6> reply{};
  auto read = [&]() -> awaitable<error_code> {
    auto [ec, n] = co_await asio::async_read(stream->socket, asio::buffer(reply), use_tuple);
    co_return ec;
  };
  auto ec = co_await within(limit, read());
  // An empty result means the limit ran out; a set error code means the read failed.
  if (!ec || *ec) co_return failed("no SOCKS answer");
  // reply[1] is the chosen method and must be 0 (no auth). reply[3] is the request status and must
  // be 0 (succeeded).
  if (reply[1] != 0x00 || reply[3] != 0x00) co_return failed("SOCKS server refused the request");
  // Type 1 is an IPv4 bound address and type 4 is IPv6. A domain-name bound address is treated as
  // unexpected.
  std::size_t address_length = reply[5] == 0x01 ? 4 : reply[5] == 0x04 ? 16 : 0;
  if (address_length == 0) co_return failed("unexpected SOCKS reply");
  // The bound address and its 2-byte port are read and thrown away, so the stream starts at the
  // proxied data.
  std::string rest(address_length + 2, '\0');
  auto [rest_ec, n] = co_await asio::async_read(stream->socket, asio::buffer(rest), use_tuple);
  if (rest_ec) co_return failed("no SOCKS answer");
  co_return std::move(*stream);
}

}  // namespace velmora::standin

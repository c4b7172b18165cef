/*
 * Serves one SOCKS5 client: reads the greeting, accepts only the no-authentication method, reads a
 * request with an IPv4, domain or IPv6 address, and for CONNECT asks the dispatcher for an outlet,
 * answers success or failure, then relays. A short read or a bad version ends the coroutine
 * without a reply. The connection is registered in live from the start, and the remote socket is
 * added to the same sockets object once the dispatcher supplies it.
 */
#include <array>
#include <boost/asio/read.hpp>

#include "inbounds.hpp"
#include "log.hpp"

namespace velmora::standin {
namespace {

awaitable<bool> read_exactly(tcp::socket& socket, std::string& out, std::size_t n) {
  out.resize(n);
  auto [ec, read] = co_await asio::async_read(socket, asio::buffer(out), use_tuple);
  co_return !ec;
}

// A SOCKS5 reply with the given code and an all-zero IPv4 bound address and port.
std::string reply(unsigned char code) {
  return std::string("\x05", 1) + static_cast<char>(code) + std::string("\0\x01\0\0\0\0\0\0", 8);
}

// The destination of a CONNECT request after its first four bytes; empty when the address is malformed.
awaitable<std::optional<Destination>> read_destination(tcp::socket& socket, unsigned char address_type) {
  std::string bytes;
  Destination destination;
  // 0x01 is IPv4 and 0x04 is IPv6; the raw bytes are turned into text so the router sees a literal
  // address.
  if (address_type == 0x01 || address_type == 0x04) {
    std::size_t size = address_type == 0x01 ? 4 : 16;
    if (!co_await read_exactly(socket, bytes, size)) co_return std::nullopt;
    if (size == 4) {
      std::array<unsigned char, 4> raw;
      std::copy(bytes.begin(), bytes.end(), raw.begin());
      destination.host = boost::asio::ip::address_v4(raw).to_string();
    } else {
      std::array<unsigned char, 16> raw;
      std::copy(bytes.begin(), bytes.end(), raw.begin());
      destination.host = boost::asio::ip::address_v6(raw).to_string();
    }
  } else if (address_type == 0x03) {
    if (!co_await read_exactly(socket, bytes, 1)) co_return std::nullopt;
    // The domain form is a one-byte length then the name, so a name is at most 255 bytes.
    if (!co_await read_exactly(socket, destination.host, static_cast<unsigned char>(bytes[0]))) co_return std::nullopt;
  } else {
    co_return std::nullopt;
  }
  if (!co_await read_exactly(socket, bytes, 2)) co_return std::nullopt;
  // The port is big-endian: bytes 0x01 0xBB give 1 << 8 | 187 = 443.
  destination.port =
      static_cast<std::uint16_t>(static_cast<unsigned char>(bytes[0]) << 8 | static_cast<unsigned char>(bytes[1]));
  co_return destination;
}

}  // namespace

awaitable<void> serve_socks(tcp::socket client, std::string inbound_tag, Dispatcher& dispatcher,
                            LiveConnections& live) {
  LiveConnections::Sockets sockets{&client};
  LiveConnections::Tracked tracked(live, sockets);
  std::uint64_t id = next_connection_id();
  std::string bytes;
  if (!co_await read_exactly(client, bytes, 2) || bytes[0] != 0x05) co_return;
  std::string methods;
  if (!co_await read_exactly(client, methods, static_cast<unsigned char>(bytes[1]))) co_return;
  // A zero byte is the no-authentication method; without it the client gets 0xFF and the
  // connection ends.
  if (methods.find('\0') == std::string::npos) {
    co_await write_all(client, std::string("\x05\xFF", 2));
    co_return;
  }
  if (!co_await write_all(client, std::string("\x05\x00", 2))) co_return;
  if (!co_await read_exactly(client, bytes, 4) || bytes[0] != 0x05) co_return;
  unsigned char command = static_cast<unsigned char>(bytes[1]);
  // The address is read even for an unsupported command, and a malformed one ends the connection
  // with no reply.
  auto destination = co_await read_destination(client, static_cast<unsigned char>(bytes[3]));
  if (!destination) co_return;
  if (command != 0x01) {
    log_conn(Level::Info, id, "proxy/socks: unsupported command " + std::to_string(command));
    co_await write_all(client, reply(0x07));
    co_return;
  }
  log_conn(Level::Info, id, "proxy/socks: TCP Connect request to tcp:" + destination->text());
  auto outlet = co_await dispatcher.open(id, inbound_tag, *destination);
  if (!outlet) {
    // Code 0x01 is a general failure, sent when no outlet could be opened.
    co_await write_all(client, reply(0x01));
    co_return;
  }
  sockets.remote = &outlet->tunnel.socket;
  if (!co_await write_all(client, reply(0x00))) co_return;
  // Nothing from the client is waiting, while bytes the tunnel already read reach the client
  // first.
  co_await relay(client, outlet->tunnel.socket, {}, std::move(outlet->tunnel.pending), outlet->counters);
  log_conn(Level::Debug, id, "app/proxyman/inbound: connection ends");
}

}  // namespace velmora::standin

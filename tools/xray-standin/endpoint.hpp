#pragma once
#include <boost/asio/ip/address.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace velmora::standin {

// Where a connection wants to go: a host name or an IP literal (IPv6 without brackets) and a port.
struct Destination {
  std::string host;
  std::uint16_t port = 0;

  // "host:port", with an IPv6 host in brackets.
  std::string text() const;
};

// "host:port" or "[v6]:port"; the port must be 1-65535.
std::optional<Destination> parse_host_port(std::string_view text);

// The host and port of an "http://" or "https://" URL (default ports 80 and 443).
std::optional<Destination> parse_url_destination(std::string_view url);

// A decimal port 1-65535 and nothing else.
std::optional<std::uint16_t> parse_port(std::string_view text);

// The address a host stands for without asking any resolver: an IP literal, or 127.0.0.1 for "localhost".
// Tests may resolve no other name, so the stand-in never does.
std::optional<boost::asio::ip::address> address_without_lookup(std::string_view host);

}  // namespace velmora::standin

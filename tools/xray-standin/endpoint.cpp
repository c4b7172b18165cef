/*
 * Turns proxy targets into Destination values from host:port text, http or https URLs and bare
 * ports, and turns IP literals into addresses without any lookup. parse_url_destination cuts a URL
 * down to its authority and hands any explicit port to parse_host_port, which checks the port
 * through parse_port.
 */
#include "endpoint.hpp"

#include <charconv>

namespace velmora::standin {

std::string Destination::text() const {
  // Only an IPv6 literal can hold a colon, so "::1" with port 443 becomes "[::1]:443".
  bool v6 = host.find(':') != std::string::npos;
  return (v6 ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

std::optional<std::uint16_t> parse_port(std::string_view text) {
  unsigned value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The digits must reach the end of the text, so "80x" fails, and so do 0 and anything above
  // 65535.
  if (text.empty() || ec != std::errc() || end != text.data() + text.size() || value < 1 || value > 65535) {
    return std::nullopt;
  }
  return static_cast<std::uint16_t>(value);
}

std::optional<Destination> parse_host_port(std::string_view text) {
  std::string_view host;
  std::string_view port;
  if (text.starts_with('[')) {
    auto close = text.find(']');
    // A bracketed host needs ":" right after "]", so "[::1]" alone and "[::1]x80" both fail.
    if (close == std::string_view::npos || close + 1 >= text.size() || text[close + 1] != ':') return std::nullopt;
    host = text.substr(1, close - 1);
    port = text.substr(close + 2);
  } else {
    auto colon = text.rfind(':');
    if (colon == std::string_view::npos) return std::nullopt;
    host = text.substr(0, colon);
    port = text.substr(colon + 1);
    // An unbracketed host that still holds a colon, such as "::1:80", is refused rather than split
    // at its last colon.
    if (host.find(':') != std::string_view::npos) return std::nullopt;
  }
  auto number = parse_port(port);
  if (host.empty() || !number) return std::nullopt;
  return Destination{std::string(host), *number};
}

std::optional<Destination> parse_url_destination(std::string_view url) {
  std::uint16_t default_port = 0;
  if (url.starts_with("https://")) {
    default_port = 443;
    url.remove_prefix(8);
  } else if (url.starts_with("http://")) {
    default_port = 80;
    url.remove_prefix(7);
  } else {
    return std::nullopt;
  }
  std::string_view authority = url.substr(0, url.find_first_of("/?#"));
  if (auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  // In a bracketed host only "]:" marks a port, so the colons inside the brackets do not count.
  bool has_port = authority.starts_with('[') ? authority.find("]:") != std::string_view::npos
                                             : authority.find(':') != std::string_view::npos;
  if (has_port) return parse_host_port(authority);
  if (authority.starts_with('[') && authority.ends_with(']')) authority = authority.substr(1, authority.size() - 2);
  if (authority.empty()) return std::nullopt;
  return Destination{std::string(authority), default_port};
}

std::optional<boost::asio::ip::address> address_without_lookup(std::string_view host) {
  if (host == "localhost") return boost::asio::ip::address_v4::loopback();
  // A "%" zone suffix is refused before parsing, so scoped IPv6 literals give nothing.
  if (host.find('%') != std::string_view::npos) return std::nullopt;
  boost::system::error_code ec;
  auto address = boost::asio::ip::make_address(std::string(host), ec);
  if (ec) return std::nullopt;
  return address;
}

}  // namespace velmora::standin

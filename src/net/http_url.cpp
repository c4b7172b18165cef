#include "net/http_url.hpp"

#include <arpa/inet.h>

#include <algorithm>
#include <charconv>

#include "util/text.hpp"
#include "util/url.hpp"

namespace velmora::net {
namespace {

bool is_host_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_';
}

// The request target keeps ASCII as it is: controls and spaces were refused before.
constexpr lut_chars ascii_kept([](char c) { return static_cast<unsigned char>(c) < 0x80; });

}  // namespace

bool is_ip_literal(std::string_view host) {
  std::string text(host);
  unsigned char buf[16];
  return ::inet_pton(AF_INET, text.c_str(), buf) == 1 || ::inet_pton(AF_INET6, text.c_str(), buf) == 1;
}

std::string HttpUrl::authority() const {
  std::string h = host.find(':') != std::string::npos ? "[" + host + "]" : host;
  const std::uint16_t default_port = https ? 443 : 80;
  return port == default_port ? h : h + ":" + std::to_string(port);
}

std::string HttpUrl::host_port() const {
  std::string h = host.find(':') != std::string::npos ? "[" + host + "]" : host;
  return h + ":" + std::to_string(port);
}

std::string HttpUrl::absolute() const { return (https ? "https://" : "http://") + authority() + target; }

Result<HttpUrl, std::string> parse_http_url(std::string_view text) {
  for (unsigned char c : text) {
    if (c <= 0x20 || c == 0x7F) return std::string("the address contains a space or a control character");
  }
  const auto scheme_end = text.find("://");
  if (scheme_end == std::string_view::npos) return std::string("the address has no scheme");
  HttpUrl url;
  const auto scheme = text.substr(0, scheme_end);
  if (ascii_iequals(scheme, "https")) {
    url.https = true;
  } else if (!ascii_iequals(scheme, "http")) {
    return std::string("unsupported address scheme");
  }
  text.remove_prefix(scheme_end + 3);
  if (const auto hash = text.find('#'); hash != std::string_view::npos) text = text.substr(0, hash);
  const auto authority_end = text.find_first_of("/?");
  const auto authority = text.substr(0, authority_end);
  const auto rest = authority_end == std::string_view::npos ? std::string_view() : text.substr(authority_end);
  if (authority.find('@') != std::string_view::npos) return std::string("user information in addresses is not supported");

  std::string_view host;
  std::string_view port_text;
  if (!authority.empty() && authority.front() == '[') {
    const auto close = authority.find(']');
    if (close == std::string_view::npos) return std::string("malformed host in the address");
    host = authority.substr(1, close - 1);
    const auto after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return std::string("malformed host in the address");
      port_text = after.substr(1);
    }
    if (host.find(':') == std::string_view::npos || !is_ip_literal(host)) {
      return std::string("malformed host in the address");
    }
  } else {
    const auto colon = authority.find(':');
    host = authority.substr(0, colon);
    if (colon != std::string_view::npos) port_text = authority.substr(colon + 1);
    if (host.empty() || !std::all_of(host.begin(), host.end(), is_host_char)) {
      return std::string("malformed host in the address");
    }
  }

  url.port = url.https ? 443 : 80;
  if (!port_text.empty()) {
    unsigned value = 0;
    const auto [end, ec] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), value);
    if (ec != std::errc() || end != port_text.data() + port_text.size() || value == 0 || value > 65535) {
      return std::string("malformed port in the address");
    }
    url.port = static_cast<std::uint16_t>(value);
  }
  url.host = ascii_lower(host);
  url.host_is_ip = is_ip_literal(url.host);
  url.target = percent_encode(rest, ascii_kept);
  if (url.target.empty() || url.target.front() == '?') url.target.insert(0, "/");
  return url;
}

}  // namespace velmora::net

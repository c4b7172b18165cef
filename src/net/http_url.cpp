/*
 * Checks and splits an http or https address into scheme, host, port and request target. It also
 * rebuilds the Host header, CONNECT target and absolute form from those parts. Parsing rejects
 * spaces and controls itself and lets parse_url do the rest. The parse_url faults are mapped to
 * fixed messages that never quote the input.
 */
#include "net/http_url.hpp"

#include <arpa/inet.h>

#include "util/text.hpp"
#include "util/url.hpp"

namespace velmora::net {

bool is_ip_literal(std::string_view host) {
  // The copy supplies the terminating NUL that inet_pton needs.
  std::string text(host);
  unsigned char buf[16];
  return ::inet_pton(AF_INET, text.c_str(), buf) == 1 || ::inet_pton(AF_INET6, text.c_str(), buf) == 1;
}

std::string HttpUrl::authority() const {
  // Only an IPv6 literal contains a colon, so it regains its brackets here.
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
    // This runs before parse_url, so these bytes are refused whatever that parser would accept.
    if (c <= 0x20 || c == 0x7F) return std::string("the address contains a space or a control character");
  }
  const auto scheme_end = text.find("://");
  if (scheme_end == std::string_view::npos) return std::string("the address has no scheme");
  const auto scheme = text.substr(0, scheme_end);
  if (!ascii_iequals(scheme, "https") && !ascii_iequals(scheme, "http")) {
    return std::string("unsupported address scheme");
  }
  auto parsed = parse_url(text);
  if (!parsed) {
    switch (parsed.error().kind) {
      case UrlFault::Kind::UserInfo:
        return std::string("user information in addresses is not supported");
      case UrlFault::Kind::Backslash:
        return std::string("the address contains a backslash");
      case UrlFault::Kind::Port:
        return std::string("malformed port in the address");
      default:
        return std::string("malformed host in the address");
    }
  }
  const Url& url = *parsed;
  HttpUrl out;
  out.https = url.scheme == "https";
  std::string_view host = *url.host;
  // Strips the brackets of an IPv6 literal, so "[::1]" is stored as "::1".
  if (host.starts_with('[')) host = host.substr(1, host.size() - 2);
  out.host = std::string(host);
  out.host_is_ip = is_ip_literal(out.host);
  out.port = url.port.value_or(out.https ? 443 : 80);
  // The scheme defaults are never 0, so this catches only an explicit port 0.
  if (out.port == 0) return std::string("malformed port in the address");
  out.target = url.path;
  // No fragment is appended, so the target is the path plus any query.
  if (url.query) out.target += "?" + *url.query;
  return out;
}

}  // namespace velmora::net

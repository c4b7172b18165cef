#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "util/result.hpp"

namespace velmora::net {

// An absolute http or https address split into what a request needs. The fragment is dropped.
struct HttpUrl {
  bool https = false;
  std::string host;  // lower case; an IPv6 literal without its brackets
  bool host_is_ip = false;
  std::uint16_t port = 0;
  std::string target;  // origin form: the path (at least "/") and the query

  // host[:port] as the Host header carries it: the port only when it is not the scheme's default.
  std::string authority() const;
  // host:port, always with the port (a CONNECT target).
  std::string host_port() const;
  // scheme://authority + target, rebuilt from the parts (the absolute form sent to a proxy).
  std::string absolute() const;
};

// Splits `text` as `parse_url` reads it. Refused: other schemes, user information, a backslash before
// the query, a missing or malformed host or port, control bytes, spaces. The error text never repeats
// any part of `text`.
Result<HttpUrl, std::string> parse_http_url(std::string_view text);

// True for an IPv4 or IPv6 address literal (IPv6 without brackets).
bool is_ip_literal(std::string_view host);

}  // namespace velmora::net

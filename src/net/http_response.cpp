/*
 * Looks up a response header by name, ignoring ASCII case, and names each error kind for messages.
 */
#include <strings.h>

#include "net/http_client.hpp"

namespace velmora::net {

std::optional<std::string> HttpResponse::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    // The lengths are compared first, so strncasecmp reads within both strings. When names repeat,
    // the first matching entry wins.
    if (key.size() == name.size() && ::strncasecmp(key.data(), name.data(), name.size()) == 0) return value;
  }
  return std::nullopt;
}

std::string_view to_string(HttpErrorKind kind) {
  switch (kind) {
    case HttpErrorKind::InvalidUrl:
      return "InvalidUrl";
    case HttpErrorKind::Resolve:
      return "Resolve";
    case HttpErrorKind::Connect:
      return "Connect";
    case HttpErrorKind::Proxy:
      return "Proxy";
    case HttpErrorKind::Tls:
      return "Tls";
    case HttpErrorKind::Timeout:
      return "Timeout";
    case HttpErrorKind::Protocol:
      return "Protocol";
    case HttpErrorKind::BodyTooLarge:
      return "BodyTooLarge";
  }
  // Reached only for a value that matches none of the named kinds.
  return "Unknown";
}

}  // namespace velmora::net

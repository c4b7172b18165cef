#pragma once
#include <optional>
#include <string>
#include <string_view>

#include "endpoint.hpp"

namespace velmora::standin {

// One request to the HTTP proxy inbound.
struct ProxyRequest {
  std::string method;
  Destination destination;
  bool tunnel = false;  // CONNECT
  // For any other method: the head to send upstream, in origin form ("GET /path HTTP/1.1"), without the
  // proxy's own headers and with "Connection: close" (one request per connection).
  std::string upstream_head;
};

// Reads "CONNECT host:port HTTP/1.1" or an absolute-form request ("GET http://host/path HTTP/1.1").
// Empty for anything else.
std::optional<ProxyRequest> parse_proxy_request(std::string_view head);

}  // namespace velmora::standin

#pragma once
#include <cstdint>
#include <string>

namespace velmora::xray {

// The core's local listeners on 127.0.0.1. The defaults are the product's: a proxy setting saved by
// an earlier run and the full device helper expect these numbers.
struct LocalPorts {
  std::uint16_t socks = 1080;    // socks-in, fed by the full device helper
  std::uint16_t http = 1081;     // http-in, the system proxy
  std::uint16_t app = 1082;      // app-in, the client's own requests
  std::uint16_t metrics = 1083;  // statistics and /debug/vars

  // "127.0.0.1:<http>": the system proxy setting while connected, as the client writes it.
  std::string proxy_address() const { return "127.0.0.1:" + std::to_string(http); }
  // "http://127.0.0.1:<app>": the proxy of the client's own requests through the server.
  std::string app_proxy_url() const { return "http://127.0.0.1:" + std::to_string(app); }
  // "127.0.0.1:<metrics>": the listener of the statistics.
  std::string metrics_address() const { return "127.0.0.1:" + std::to_string(metrics); }
};

}  // namespace velmora::xray

#pragma once
#include <string>

namespace velmora {

// Every outside address the client talks to. Production takes the build settings; tests inject
// loopback servers.
struct Endpoints {
  std::string panel_url;
  std::string panel_ip;
  std::string site_host;
  std::string api_origin;
  std::string connectivity_url;
  std::string cdn_trace_url;
  std::string dns_servers;
  std::string config_pubkey;
  std::string update_pubkey;
};

Endpoints built_in_endpoints();

}  // namespace velmora

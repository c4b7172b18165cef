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
  // The public resolver's web server by its IPv4 literal ("https://<address>"), and its IPv6 address
  // with the port a check connects to ("[<address>]:443").
  std::string resolver_url;
  std::string resolver_ipv6;
  // A well-known search engine's site and a cloud provider's object storage, both https origins.
  std::string search_url;
  std::string storage_url;
  std::string config_pubkey;
  std::string update_pubkey;
  // Certificates the diagnostics' own clients trust (a PEM bundle); empty: the system store.
  std::string ca_file;
};

Endpoints built_in_endpoints();

}  // namespace velmora

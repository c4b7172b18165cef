/*
 * Copies each compiled-in build setting into a fresh Endpoints. ca_file is not set here and stays
 * empty, which means the system certificate store.
 */
#include "util/endpoints.hpp"

#include "build_settings.hpp"

namespace velmora {

Endpoints built_in_endpoints() {
  Endpoints e;
  e.panel_url = build::panel_url;
  e.panel_ip = build::panel_ip;
  e.site_host = build::site_host;
  e.api_origin = build::api_origin;
  e.connectivity_url = build::connectivity_url;
  e.cdn_trace_url = build::cdn_trace_url;
  e.dns_servers = build::dns_servers;
  e.resolver_url = build::resolver_url;
  e.resolver_ipv6 = build::resolver_ipv6;
  e.search_url = build::search_url;
  e.storage_url = build::storage_url;
  e.config_pubkey = build::config_pubkey;
  e.update_pubkey = build::update_pubkey;
  return e;
}

}  // namespace velmora

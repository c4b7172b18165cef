#include "util/endpoints.hpp"

#include "build_settings.hpp"

namespace velmora {

Endpoints built_in_endpoints() {
  return Endpoints{build::panel_url,       build::panel_ip,         build::site_host,
                   build::api_origin,      build::connectivity_url, build::cdn_trace_url,
                   build::dns_servers,     build::config_pubkey,    build::update_pubkey};
}

}  // namespace velmora

#pragma once
#include "util/endpoints.hpp"

namespace velmora::test {

// The service addresses of a release build, fixed: what redaction allows through must not depend on the
// endpoints this build was configured with.
inline Endpoints fixed_endpoints() {
  Endpoints e;
  e.site_host = "velmora.app";
  e.connectivity_url = "https://www.gstatic.com/generate_204";
  e.cdn_trace_url = "https://www.cloudflare.com/cdn-cgi/trace";
  e.resolver_url = "https://1.1.1.1";
  e.dns_servers = "1.1.1.1,8.8.8.8";
  return e;
}

}  // namespace velmora::test

#include "diagnostics/nettest/test_setup.hpp"

namespace velmora::nettest {

NetTestSetup built_in_net_test_setup() {
  NetTestSetup setup;
  setup.sites = {{"big website", VELMORA_NETTEST_BIG_SITE_URL},
                 {"cloudflare", VELMORA_NETTEST_RESOLVER_SITE_URL},
                 {"other digitalocean", VELMORA_NETTEST_STORAGE_SITE_URL}};
  setup.ipv6_target = VELMORA_NETTEST_IPV6_TARGET;
  setup.fallback_key = VELMORA_NETWORK_TEST_KEY;
  setup.resolver = platform::system_resolver();
  setup.link_scan = network_link_scan;
  setup.proxy_reading = [] { return read_system_proxy(); };
  return setup;
}

}  // namespace velmora::nettest

/*
 * Builds the default network-test setup from the app's endpoints and picks the clock the limits
 * run on.
 */
#include "diagnostics/nettest/test_setup.hpp"

#include "runtime/runtime.hpp"

namespace velmora::nettest {

NetTestSetup built_in_net_test_setup(const Endpoints& endpoints) {
  NetTestSetup setup;
  setup.sites = {{"big website", endpoints.search_url},
                 {"cloudflare", endpoints.resolver_url},
                 {"other digitalocean", endpoints.storage_url}};
  setup.ipv6_target = endpoints.resolver_ipv6;
  // VELMORA_NETWORK_TEST_KEY is supplied by the build.
  setup.fallback_key = VELMORA_NETWORK_TEST_KEY;
  setup.ca_file = endpoints.ca_file;
  setup.resolver = platform::system_resolver();
  setup.link_scan = network_link_scan;
  // A lambda is needed because read_system_proxy is overloaded and cannot bind to the
  // std::function directly.
  setup.proxy_reading = [] { return read_system_proxy(); };
  return setup;
}

runtime::Timers& limit_clock(runtime::Runtime& runtime, const NetTestSetup& setup) {
  // Injected timers take precedence; otherwise the runtime's real timers are used.
  return setup.timers ? *setup.timers : runtime.timers();
}

}  // namespace velmora::nettest

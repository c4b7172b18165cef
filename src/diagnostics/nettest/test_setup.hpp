#pragma once
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "diagnostics/nettest/link_scan.hpp"
#include "diagnostics/nettest/system_proxy_reading.hpp"
#include "platform/resolver.hpp"
#include "util/endpoints.hpp"

namespace velmora::runtime {
class Runtime;
class Timers;
}  // namespace velmora::runtime

namespace velmora::nettest {

using std::chrono::milliseconds;

// The time limits of a network test. The defaults are the product's; tests lengthen what must pass and
// run the limits that must run out on a clock of their own (NetTestSetup::timers).
struct NetTestLimits {
  milliseconds slot_wait{60000};  // for a connect, disconnect or other test to let go of the session
  milliseconds service_probe{4000};
  milliseconds server_probe{5000};  // lookup, TCP and HTTPS of one server together
  milliseconds https_floor{100};    // what the HTTPS step of a server probe always gets
  milliseconds data_request{10000};
  milliseconds reference_fetch{5000};
  milliseconds port_80{5000};
  milliseconds retry_pause{300};
  milliseconds ipv6{3000};
  milliseconds link_scan{5000};
  milliseconds core_end{300};  // for the stopped test core to end and its last lines to arrive
};

struct ReferenceSite {
  std::string name;
  std::string url;  // https
};

// Everything a network test reaches outside the client besides the service and the test servers,
// injectable as managed state; without it the built-in setup is used.
struct NetTestSetup {
  std::vector<ReferenceSite> sites;  // "big website", "cloudflare", "other digitalocean", in that order
  std::string ipv6_target;           // "[address]:443"
  std::string fallback_key;          // a long access key of the test account; empty: no test
  std::string ca_file;               // what the service probe trusts; empty: the system store
  std::shared_ptr<const platform::Resolver> resolver;
  std::function<LinkScan()> link_scan;
  std::function<std::optional<ProxyReading>()> proxy_reading;
  NetTestLimits limits;
  // The clock of the limits above, but for the service probe's (its client keeps real time) and the
  // retry pause and core end, which only pace work; none: the runtime's real timers.
  std::shared_ptr<runtime::Timers> timers;
};

// The clock the limits of `setup` run on.
runtime::Timers& limit_clock(runtime::Runtime& runtime, const NetTestSetup& setup);

// The sites of `endpoints`, the built-in test key, the system's resolver, adapter lists and proxy setting.
NetTestSetup built_in_net_test_setup(const Endpoints& endpoints);

}  // namespace velmora::nettest

#pragma once
#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "diagnostics/nettest/stop_signal.hpp"
#include "diagnostics/nettest/test_setup.hpp"
#include "diagnostics/nettest/verdict.hpp"
#include "net/http_client.hpp"
#include "util/result.hpp"

namespace velmora {
class AppHandle;
class CoreManager;
}  // namespace velmora

namespace velmora::nettest {

struct RouteDataResult {
  bool ok = false;
  std::uint64_t ms = 0;
  std::vector<std::string> log;
};

struct DataTestOutput {
  std::vector<RouteDataResult> routes;  // in route order
  std::vector<std::string> general;     // the test core's lines of no route
};

// One request to the connectivity check through a route's local proxy: ok on a 2xx answer.
struct DataProbe {
  std::size_t route = 0;
  bool ok = false;
  std::uint64_t ms = 0;
};
boost::asio::awaitable<DataProbe> route_data_probe(std::shared_ptr<net::HttpClient> client, std::string url,
                                                   std::size_t route);
// The same within `length` on `clock`: a request still running then fails the route.
boost::asio::awaitable<DataProbe> route_data_probe_within(runtime::Runtime& runtime, runtime::Timers& clock,
                                                          std::shared_ptr<net::HttpClient> client, std::string url,
                                                          std::size_t route, milliseconds length);

// Every route through one temporary core: a local HTTP inbound per route on a port of its own, one
// request through each at once (each within the data-request limit on `clock`), then the core's lines split among the
// routes. Fails with the core's own error when it cannot be started (a port that another program took before the core
// bound it included); nothing is left running or written afterwards. Raising
// `stop` ends the requests at once: the core is stopped and awaited, and the test fails with "network test cancelled".
boost::asio::awaitable<Result<DataTestOutput>> run_data_test(std::shared_ptr<CoreManager> manager, const AppHandle& app,
                                                             std::vector<TestRoute> routes, NetTestLimits limits,
                                                             runtime::Timers& clock, std::shared_ptr<StopSignal> stop);

}  // namespace velmora::nettest

#pragma once
#include <boost/asio/awaitable.hpp>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "diagnostics/nettest/data_test.hpp"
#include "diagnostics/nettest/results.hpp"
#include "diagnostics/nettest/stop_signal.hpp"
#include "diagnostics/nettest/test_setup.hpp"
#include "diagnostics/nettest/verdict.hpp"
#include "util/result.hpp"
#include "xray/share_link.hpp"

namespace velmora {
class AppHandle;
class CoreManager;
}  // namespace velmora

namespace velmora::nettest {

struct TestRunOutput {
  ProbeState probe = ProbeState::Unknown;
  std::vector<DirectProbe> server_probes;  // one per server, in server order
  Result<DataTestOutput> data = DataTestOutput{};
  std::vector<SiteCheck> checks;
  std::optional<std::int64_t> clock_offset_s;
  std::string link;
  bool ipv6 = false;
  std::string proxy;
  std::vector<std::string> other_vpns;
};

// Measures, all at once: the service's own probe, a direct probe of every server, one request through
// every route of a temporary core, the reference checks and the survey of this computer. Returns when
// the last has finished; only the data test can fail, and its failure is carried in `data`. Once
// `stop` is raised it returns as soon as the temporary core has ended, with whatever was measured
// before: the probes still under way finish on their own, their results dropped.
boost::asio::awaitable<TestRunOutput> run_network_test(std::shared_ptr<CoreManager> manager, const AppHandle& app,
                                                       NetTestSetup setup, std::vector<xray::ShareLink> servers,
                                                       std::string port_80_host, std::shared_ptr<StopSignal> stop);

}  // namespace velmora::nettest

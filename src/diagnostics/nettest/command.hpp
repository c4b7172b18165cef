#pragma once
#include <boost/asio/awaitable.hpp>
#include <string>
#include <vector>

#include "diagnostics/nettest/run.hpp"
#include "util/strict_json.hpp"

namespace velmora {
class AppHandle;
}

namespace velmora::nettest {

// One result per route the run measured, by the stage rule; routes without a data result are left out.
std::vector<RouteResult> route_results(const std::vector<xray::ShareLink>& servers, const TestRunOutput& run,
                                       const DataTestOutput& data);

// The core's version from its lines ("Xray 1.2.3"): the general lines first, then each route's.
std::string xray_version_of(const NetTestResult& result);

// Runs the network test on the test account while holding the session slot, keeps its report for
// `network_report_text` and answers the result. Busy when a connection is up or being made, or the slot
// stays taken past its limit; "network test not available" without a usable test key; the test
// core's start error when it cannot start; "network test cancelled" when stopped. A test that fails
// leaves the last report as it was.
boost::asio::awaitable<Result<ordered_json>> network_test(AppHandle& app);

// Stops the tests running or waiting for the session slot; each ends with "network test cancelled" once
// its temporary core has ended. Answers whether there was one.
ordered_json cancel_network_test(const AppHandle& app);

// The servers a test would try: their kind label and number, in order.
Result<ordered_json> network_test_ways(const AppHandle& app);

// The setup managed by the application, else the built-in one.
NetTestSetup net_test_setup(const AppHandle& app);

}  // namespace velmora::nettest

/*
 * Runs the whole network test. Four direct measurements (service probe, server probes, reference
 * checks, survey) run concurrently in measure_around_core. That group runs alongside the data test
 * through a temporary core. Results are copied into one TestRunOutput. A raised stop cuts the
 * direct measurements short through until_stopped, while the data test sees the same signal
 * itself.
 */
#include "diagnostics/nettest/run.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/this_coro.hpp>

#include "connection/core_manager.hpp"
#include "connection/finish_order.hpp"
#include "diagnostics/nettest/reference_checks.hpp"
#include "diagnostics/nettest/server_probe.hpp"
#include "diagnostics/nettest/service_probe.hpp"
#include "diagnostics/nettest/survey.hpp"
#include "diagnostics/nettest/until_stopped.hpp"
#include "runtime/app_handle.hpp"

namespace velmora::nettest {
namespace asio = boost::asio;

namespace {

// Probes every server at once and gathers the answers in finish order, placing each by its
// server_index so the output stays in server order.
asio::awaitable<std::vector<DirectProbe>> probe_servers(runtime::Runtime& runtime, const NetTestSetup& setup,
                                                        std::vector<xray::ShareLink> servers) {
  // Presized so each server has a slot; a slot keeps a default DirectProbe if no answer carries
  // its index.
  std::vector<DirectProbe> results(servers.size());
  // Returns before building a FinishOrder for zero probes.
  if (servers.empty()) co_return results;
  FinishOrder<ServerProbeResult> probes(co_await asio::this_coro::executor, servers.size());
  for (std::size_t i = 0; i < servers.size(); ++i)
    probes.spawn(runtime, server_direct_probe(runtime, limit_clock(runtime, setup), setup.resolver, servers[i], i,
                                              setup.limits));
  // next() yields an empty value once every spawned probe has reported, which ends the loop.
  while (auto result = co_await probes.next())
    if (result->server_index < results.size()) results[result->server_index] = result->probe;
  co_return results;
}

// What the run measures without the temporary core.
struct AroundCore {
  ProbeState probe = ProbeState::Unknown;
  std::vector<DirectProbe> server_probes;
  ReferenceChecks references;
  Survey survey;
};

// Owns its inputs: a stopped run leaves it to end on its own.
asio::awaitable<AroundCore> measure_around_core(runtime::Runtime& runtime, NetTestSetup setup,
                                                std::vector<xray::ShareLink> servers, std::string port_80_host,
                                                std::string api_origin, std::string our_proxy) {
  using namespace asio::experimental::awaitable_operators;
  // The && operator starts all four awaitables together and resumes only when every one has
  // finished, yielding their results as a tuple in this order.
  auto [probe, server_probes, references, survey] =
      co_await (probe_service(runtime, setup, api_origin, setup.ca_file) && probe_servers(runtime, setup, servers) &&
                run_reference_checks(runtime, setup, port_80_host) && survey_environment(runtime, setup, our_proxy));
  AroundCore out;
  out.probe = probe;
  out.server_probes = std::move(server_probes);
  out.references = std::move(references);
  out.survey = std::move(survey);
  co_return out;
}

}  // namespace

asio::awaitable<TestRunOutput> run_network_test(std::shared_ptr<CoreManager> manager, const AppHandle& app,
                                                NetTestSetup setup, std::vector<xray::ShareLink> servers,
                                                std::string port_80_host, std::shared_ptr<StopSignal> stop) {
  using namespace asio::experimental::awaitable_operators;
  runtime::Runtime& runtime = app.runtime();
  // Only builds the coroutine; it does not run until awaited inside until_stopped below. setup and
  // servers are copied in because servers is still needed here for test_routes and the resize.
  auto around = measure_around_core(runtime, setup, servers, std::move(port_80_host), manager->endpoints().api_origin,
                                    manager->ports().proxy_address());
  // The direct measurements and the data test run concurrently; `measured` is empty when the stop
  // came before the measurements finished.
  auto [measured, data] =
      co_await (until_stopped(runtime, stop, std::move(around)) &&
                run_data_test(manager, app, test_routes(servers), setup.limits, limit_clock(runtime, setup), stop));
  TestRunOutput out;
  out.data = std::move(data);
  // On a stop, only the data result is kept; server_probes is resized so the output still has one
  // entry per server, and every other field keeps its default.
  if (!measured) {
    out.server_probes.resize(servers.size());
    co_return out;
  }
  out.probe = measured->probe;
  out.server_probes = std::move(measured->server_probes);
  out.checks = std::move(measured->references.checks);
  out.clock_offset_s = measured->references.clock_offset_s;
  out.link = std::move(measured->survey.link);
  out.ipv6 = measured->survey.ipv6;
  out.proxy = std::move(measured->survey.proxy);
  out.other_vpns = std::move(measured->survey.other_vpns);
  co_return out;
}

}  // namespace velmora::nettest

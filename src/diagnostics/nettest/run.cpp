#include "diagnostics/nettest/run.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/this_coro.hpp>

#include "connection/core_manager.hpp"
#include "connection/finish_order.hpp"
#include "diagnostics/nettest/reference_checks.hpp"
#include "diagnostics/nettest/server_probe.hpp"
#include "diagnostics/nettest/service_probe.hpp"
#include "diagnostics/nettest/survey.hpp"
#include "shell/app_handle.hpp"

namespace velmora::nettest {
namespace asio = boost::asio;

namespace {

asio::awaitable<std::vector<DirectProbe>> probe_servers(runtime::Runtime& runtime, const NetTestSetup& setup,
                                                        std::vector<xray::ShareLink> servers) {
  std::vector<DirectProbe> results(servers.size());
  if (servers.empty()) co_return results;
  FinishOrder<ServerProbeResult> probes(co_await asio::this_coro::executor, servers.size());
  for (std::size_t i = 0; i < servers.size(); ++i)
    probes.spawn(runtime, server_direct_probe(runtime, setup.resolver, servers[i], i, setup.limits));
  while (auto result = co_await probes.next())
    if (result->server_index < results.size()) results[result->server_index] = result->probe;
  co_return results;
}

}  // namespace

asio::awaitable<TestRunOutput> run_network_test(std::shared_ptr<CoreManager> manager, const AppHandle& app,
                                                NetTestSetup setup, std::vector<xray::ShareLink> servers,
                                                std::string port_80_host) {
  using namespace asio::experimental::awaitable_operators;
  runtime::Runtime& runtime = app.runtime();
  auto [probe, server_probes, data, references, survey] =
      co_await (probe_service(runtime, setup, manager->endpoints().api_origin, setup.ca_file) &&
                probe_servers(runtime, setup, servers) &&
                run_data_test(manager, app, test_routes(servers), setup.limits) &&
                run_reference_checks(runtime, setup, port_80_host) &&
                survey_environment(runtime, setup, manager->ports().proxy_address()));
  TestRunOutput out;
  out.probe = probe;
  out.server_probes = std::move(server_probes);
  out.data = std::move(data);
  out.checks = std::move(references.checks);
  out.clock_offset_s = references.clock_offset_s;
  out.link = std::move(survey.link);
  out.ipv6 = survey.ipv6;
  out.proxy = std::move(survey.proxy);
  out.other_vpns = std::move(survey.other_vpns);
  co_return out;
}

}  // namespace velmora::nettest

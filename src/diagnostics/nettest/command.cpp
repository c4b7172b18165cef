/*
 * Runs the network test command and its two companions. network_test waits for the connection slot
 * against a time limit and a stop request, and refuses to start while a session or connection is
 * active. It then runs the test over the parsed bundle servers, turns the run into per-route
 * results and an overall outcome, stores a text report, and returns the result as JSON.
 * cancel_network_test signals the shared stop, and network_test_ways lists the routes the test
 * would try.
 */
#include "diagnostics/nettest/command.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/this_coro.hpp>
#include <memory>

#include "connection/connection_context.hpp"
#include "connection/core_manager.hpp"
#include "connection/services.hpp"
#include "connection/xray_outputs.hpp"
#include "diagnostics/nettest/limit.hpp"
#include "diagnostics/nettest/report_redaction.hpp"
#include "diagnostics/nettest/report_text.hpp"
#include "diagnostics/nettest/stop_signal.hpp"
#include "diagnostics/nettest/test_bundle.hpp"
#include "log/debug_state.hpp"
#include "platform/os_version.hpp"
#include "runtime/runtime.hpp"
#include "platform/system_names.hpp"
#include "runtime/app_handle.hpp"
#include "runtime/service.hpp"
#include "settings/settings.hpp"
#include "xray/route_kind.hpp"

namespace velmora::nettest {
namespace asio = boost::asio;

namespace {

std::uint64_t unix_ms_now() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  // A clock set before 1970 gives 0 instead of wrapping in the unsigned cast.
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

bool connection_busy(const CoreStatus& status) {
  return std::holds_alternative<Connecting>(status) || std::holds_alternative<Connected>(status) ||
         std::holds_alternative<Reconnecting>(status);
}

ReportFacts report_facts(const AppHandle& app, const NetTestResult& result) {
  ReportFacts facts;
  facts.app_version = app.version();
  facts.os = platform::os_name();
  facts.os_version = platform::os_version();
  facts.arch = platform::arch_name();
  auto settings = app.state<Settings>();
  // Without a Settings state, the report gives the language as "en".
  facts.language = settings ? settings->get().language : "en";
  facts.xray_version = xray_version_of(result);
  return facts;
}

}  // namespace

NetTestSetup net_test_setup(const AppHandle& app) {
  // A NetTestSetup registered in the app takes the place of the built-in one made from the
  // manager's endpoints.
  auto managed = app.state<NetTestSetup>();
  if (managed) return *managed;
  return built_in_net_test_setup(services(app).manager->endpoints());
}

std::vector<RouteResult> route_results(const std::vector<xray::ShareLink>& servers, const TestRunOutput& run,
                                       const DataTestOutput& data) {
  const std::vector<TestRoute> routes = test_routes(servers);
  std::vector<RouteResult> out;
  // Routes and measured data are paired by position, stopping at the shorter list; a route whose
  // server index has no probe is judged with a default DirectProbe.
  for (std::size_t i = 0; i < routes.size() && i < data.routes.size(); ++i) {
    const TestRoute& route = routes[i];
    const RouteDataResult& measured = data.routes[i];
    const DirectProbe probe =
        route.server_index < run.server_probes.size() ? run.server_probes[route.server_index] : DirectProbe{};
    const StageVerdict verdict = stage_rule(measured.ok, probe);
    RouteResult result;
    result.route = xray::route_kind_label(route.server);
    result.route_index = route.server_index;
    result.split = route.split;
    result.stage = verdict.stage;
    result.kind = verdict.kind;
    result.ms = measured.ms;
    result.log = measured.log;
    out.push_back(std::move(result));
  }
  return out;
}

std::string xray_version_of(const NetTestResult& result) {
  // The first version found wins, searching the general lines first and then each route's log in
  // order; when none is found, the result is an empty string.
  for (const std::string& line : result.general)
    if (auto version = xray_version_in(line)) return *version;
  for (const RouteResult& route : result.routes)
    for (const std::string& line : route.log)
      if (auto version = xray_version_in(line)) return *version;
  return {};
}

asio::awaitable<Result<ordered_json>> network_test(AppHandle& app) {
  using namespace asio::experimental::awaitable_operators;
  auto manager = services(app).manager;
  const NetTestSetup setup = net_test_setup(app);

  // The stop handle comes from the same NetTestStops state that cancel_network_test signals.
  const auto stop = service<NetTestStops>(app)->join();
  auto log = [&](std::string_view text) { manager->log(app, text); };

  // Ended once the slot is decided, not kept waiting through the whole test.
  auto limit = std::make_unique<Limit>(limit_clock(app.runtime(), setup), co_await asio::this_coro::executor,
                                       setup.limits.slot_wait);
  // Races the slot lock against the slot-wait limit and the stop: index 0 is the lock, 1 the limit
  // running out and 2 a stop, and the operations that lose are cancelled.
  auto waited =
      co_await (manager->session.async_lock(asio::as_tuple(asio::use_awaitable)) || limit->wait() || stop->wait());
  limit.reset();
  if (waited.index() == 2) co_return AppError::internal(kCancelledText);
  if (waited.index() != 0) co_return AppError::busy();
  auto [lock_error, slot] = std::get<0>(std::move(waited));
  // A lock that failed or came back empty is reported as busy, the same as a timeout.
  if (lock_error || !slot) co_return AppError::busy();
  // An existing session in the slot, or a connecting, connected or reconnecting status, means a
  // connection is in use, so the test does not start.
  if (slot->has_value() || connection_busy(manager->status_snapshot())) co_return AppError::busy();
  // A test that waited for the slot while the client was asked to quit would hold the exit up.
  if (exit_requested(app)) co_return AppError::internal("the client is quitting");

  auto bundle = test_bundle(app, setup.fallback_key);
  if (!bundle) co_return bundle.error();
  log("testing this network: " + std::to_string(bundle->l.size()) + " routes, plain and split hello");
  const std::vector<xray::ShareLink> servers = xray::parse_share_links(bundle->l);

  TestRunOutput run = co_await run_network_test(manager, app, setup, servers, port_80_host(servers), stop);
  // Checked before run.data, so a stop during the run is reported as cancelled even when the run
  // also failed.
  if (stop->requested()) {
    log(kCancelledText);
    co_return AppError::internal(kCancelledText);
  }

  if (!run.data) co_return run.data.error();

  NetTestResult result;
  result.probe = run.probe;
  result.routes = route_results(servers, run, *run.data);
  result.general = run.data->general;
  result.outcome = outcome_rule(result.routes, result.probe);
  result.at_ms = unix_ms_now();
  result.checks = std::move(run.checks);
  result.env = NetEnv{run.clock_offset_s, run.link, run.ipv6, run.proxy, run.other_vpns};
  log("network test: " + std::string(outcome_log_name(result.outcome)));
  // The slot is released before the report is built and stored, so another user of the slot need
  // not wait for that work.
  slot.unlock();

  const std::string report = build_network_report(result, report_facts(app, result),
                                                  network_report_filter(manager->endpoints(), bundle->k, bundle->l));
  {
    // The report text is kept under the mutex of the shared LastNetworkTest state.
    auto last = service<LastNetworkTest>(app);
    std::lock_guard lock(last->mutex);
    last->report_text = report;
  }
  co_return to_json(result);
}

ordered_json cancel_network_test(const AppHandle& app) {
  auto stops = app.state<NetTestStops>();
  // False when no NetTestStops state exists; otherwise, whatever stop() reports.
  return stops && stops->stop();
}

Result<ordered_json> network_test_ways(const AppHandle& app) {
  auto bundle = test_bundle(app, net_test_setup(app).fallback_key);
  if (!bundle) return bundle.error();
  ordered_json ways = ordered_json::array();
  const std::vector<xray::ShareLink> servers = xray::parse_share_links(bundle->l);
  for (std::size_t i = 0; i < servers.size(); ++i) {
    ordered_json way = ordered_json::object();
    way["route"] = xray::route_kind_label(servers[i]);
    // The index is the position in the parsed server list.
    way["route_index"] = i;
    ways.push_back(std::move(way));
  }
  return ways;
}

}  // namespace velmora::nettest

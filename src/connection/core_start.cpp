/*
 * Brings up a core for a set of share links and checks it. It waits for the local ports to be
 * free, builds and writes the configuration, and launches the core. It then runs a traffic probe
 * through the new core alongside a subscription refresh, and keeps the core only if the probe
 * passes and the panel reports no device limit. The manager's start lock is held from the first
 * step to the return, so two starts never overlap.
 */
#include "connection/core_start.hpp"

#include <algorithm>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <optional>

#include "account/credential_storage.hpp"
#include "account/panel_client.hpp"
#include "connection/connection_context.hpp"
#include "connection/core_locations.hpp"
#include "connection/core_manager.hpp"
#include "connection/local_ports.hpp"
#include "connection/server_probe.hpp"
#include "connection/xray_config_file.hpp"
#include "connection/xray_launch.hpp"
#include "runtime/app_handle.hpp"
#include "runtime/runtime.hpp"
#include "xray/main_config.hpp"

namespace velmora {
namespace {

namespace asio = boost::asio;
// Makes a completion come back as a tuple with its error code, so an interrupted sleep does not
// throw.
constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);

// The port is checked port_tries times, with a sleep between two checks; with the defaults 20 and
// 100 ms that is 19 sleeps, about 1.9 s, before the port is reported as in use.
asio::awaitable<Status> wait_until_free(std::uint16_t port, const CoreTimings& timings, runtime::Timers& timers) {
  for (int attempt = 1;; ++attempt) {
    if (port_is_free(port)) co_return Status{};
    if (attempt >= timings.port_tries) co_return AppError::port_in_use(port);
    co_await timers.async_sleep(timings.port_retry, use_tuple);
  }
}

// Keeps the order in which values first appear; the linear search is enough for the few links a
// route has.
void add_distinct(std::vector<std::string>& list, const std::string& value) {
  if (std::find(list.begin(), list.end(), value) == list.end()) list.push_back(value);
}

std::string join(const std::vector<std::string>& parts) {
  std::string out;
  for (const auto& part : parts) {
    if (!out.empty()) out += ", ";
    out += part;
  }
  return out;
}

// What connect, the session and the connection views say about the route.
StartedCore describe(CoreProcess process, const std::vector<xray::ShareLink>& links, xray::PairKind pair,
                     std::string label, bool fastest) {
  std::vector<std::string> hosts, places, names;
  for (std::size_t i = 0; i < links.size(); ++i) {
    // In a chain only the first link's host is dialled and only the later links name the places;
    // for a two-link chain A then B, hosts holds A's host, places B's label, and names both SNIs.
    if (pair != xray::PairKind::Chain || i == 0) add_distinct(hosts, links[i].host);
    if (pair != xray::PairKind::Chain || i >= 1) add_distinct(places, xray::route_label(links[i]));
    add_distinct(names, links[i].sni);
  }
  StartedCore started{std::move(process)};
  started.server = join(places);
  started.address = join(hosts);
  started.hosts = std::move(hosts);
  started.label = std::move(label);
  // A fastest pick may use any of its links, so every SNI is listed; otherwise the first link's.
  // start_core rejects an empty link list before this runs.
  started.disguise = fastest ? join(names) : links.front().sni;
  started.summary = xray::route_summary(links, pair);
  started.fastest = fastest;
  return started;
}

// The check through the new core; the balancer and the hybrid pair get a few more tries, since
// their first route may still be being chosen.
asio::awaitable<ProbeResult> check_traffic(std::shared_ptr<CoreManager> manager, runtime::Timers* timers,
                                           bool with_retries) {
  ProbeResult outcome = co_await probe_through_server(*manager);
  const CoreTimings& timings = manager->timings();
  // Makes at most 1 + probe_retries probes, 5 with the defaults, spaced by probe_retry; it stops
  // at the first success.
  for (int retry = 0; !outcome && with_retries && retry < timings.probe_retries; ++retry) {
    co_await timers->async_sleep(timings.probe_retry, use_tuple);
    outcome = co_await probe_through_server(*manager);
  }
  co_return outcome;
}

// Always holds the answer; optional only because a spawned task's result must be default-constructible.
using FetchedLinks = std::optional<Result<std::vector<std::string>>>;

asio::awaitable<FetchedLinks> refresh_links(std::shared_ptr<CoreManager> manager, std::string token) {
  co_return co_await account::fetch_subscription(manager->tunnel_client(), manager->panel.get().url, std::move(token));
}

// The optional must hold a value, which FetchedLinks guarantees.
bool is_device_limit(const FetchedLinks& fetched) {
  return !*fetched && fetched->error().kind() == ErrorKind::DeviceLimit;
}

}  // namespace

asio::awaitable<Result<StartedCore>> start_core(const ConnectionContext& ctx, Prefs prefs, std::string token,
                                                std::vector<xray::ShareLink> links, xray::PairKind pair,
                                                bool split_hello) {
  const std::shared_ptr<CoreManager>& manager = ctx.manager;
  const AppHandle& app = ctx.app;
  // The guard lives until the coroutine returns, failures included.
  auto start_guard = co_await manager->lock_core_start();
  const CoreTimings& timings = manager->timings();
  const LocalPorts& ports = ctx.ports;
  runtime::Timers& timers = timings.clock_or(app.runtime().timers());

  // The metrics port is waited for only in debug mode; otherwise it is only checked, further down.
  std::vector<std::uint16_t> needed{ports.socks, ports.http, ports.app};
  if (prefs.debug) needed.push_back(ports.metrics);
  for (std::uint16_t port : needed) {
    if (auto free = co_await wait_until_free(port, timings, timers); !free) co_return free.error();
  }

  // The links are checked after the port wait, so a call with no links still waits for busy ports
  // first.
  if (links.empty()) co_return AppError::no_vless_link();
  if (pair != xray::PairKind::Single && links.size() != 2) co_return AppError::no_route_of_kind();
  // Several links under Single mean a fastest-of-many route, which also gets probe retries.
  const bool fastest = pair == xray::PairKind::Single && links.size() >= 2;

  xray::BuildContext context;
  context.endpoints = xray::config_endpoints(manager->endpoints());
  context.ports = ports;
  if (prefs.blockAds) {
    context.ad_list_available = ads_dat_path(manager->locations()).has_value();
    if (!context.ad_list_available) manager->log(app, "ad blocker's list is missing from this build; not blocking ads");
  }
  // In debug mode the wait above already found the port free; otherwise its state at this moment
  // decides.
  context.metrics_port_free = prefs.debug || port_is_free(ports.metrics).ok();
  auto built = xray::build_main_config(links, pair, split_hello, prefs, context);
  if (!built) co_return built.error();

  auto path = write_xray_config(manager->runtime_dir(), built->config);
  if (!path) co_return path.error();
  std::vector<std::uint16_t> inbounds{ports.socks, ports.http, ports.app};
  auto launched = co_await launch_xray(manager, app, *path, std::move(inbounds));
  if (!launched) co_return launched.error();
  // From here the process lives in started, so every failure below has to stop started.process.
  StartedCore started = describe(std::move(*launched), links, pair, built->description, fastest);

  auto executor = co_await asio::this_coro::executor;
  const bool with_retries = fastest || pair == xray::PairKind::Hybrid;
  // Both tasks run at once and both are awaited; their exceptions come back as values and are
  // rethrown below.
  auto [order, probe_error, probe, fetch_error, fetched] =
      co_await asio::experimental::make_parallel_group(
          asio::co_spawn(executor, check_traffic(manager, &timers, with_retries), asio::deferred),
          asio::co_spawn(executor, refresh_links(manager, token), asio::deferred))
          .async_wait(asio::experimental::wait_for_all(), asio::use_awaitable);
  if (probe_error) std::rethrow_exception(probe_error);
  if (fetch_error) std::rethrow_exception(fetch_error);
  // After a passing probe a failed refresh gets one more try, unless the panel refused for the
  // device limit.
  if (probe && !*fetched && !is_device_limit(fetched)) fetched = co_await refresh_links(manager, token);

  if (!probe) {
    // Read before the stop, while the core's latest output is still at hand.
    std::string lines = recent_core_lines(manager->recent_lines, 4);
    started.process.stop();
    co_return AppError::core_start(probe.error() + ". " + lines);
  }
  // A device-limit answer stops a core that passed its probe.
  if (is_device_limit(fetched)) {
    started.process.stop();
    co_return AppError::device_limit();
  }
  // The save's result is dropped, so a failure to save does not fail the start.
  if (*fetched) {
    (void)ctx.credentials->save_links(**fetched);
  }
  co_return std::move(started);
}

}  // namespace velmora

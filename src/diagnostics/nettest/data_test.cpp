/*
 * Measures data through every route at once with one temporary core. It takes the core-owner and
 * core-start locks, picks one local port per route, writes a race config for those ports and
 * launches the core with its lines captured. Each route then gets its own HTTP client that sends
 * one request through that route's port. Results are stored by route index as they finish, so the
 * order they arrive in does not matter. Afterwards the core is stopped and awaited, the locks are
 * released, and the captured lines are split among the routes.
 */
#include "diagnostics/nettest/data_test.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/this_coro.hpp>

#include "connection/core_manager.hpp"
#include "connection/finish_order.hpp"
#include "connection/local_ports.hpp"
#include "connection/output_lines.hpp"
#include "connection/xray_config_file.hpp"
#include "connection/xray_launch.hpp"
#include "diagnostics/nettest/line_groups.hpp"
#include "diagnostics/nettest/net_io.hpp"
#include "runtime/app_handle.hpp"
#include "xray/race_config.hpp"

namespace velmora::nettest {
namespace asio = boost::asio;

namespace {

// The step between checks of whether the stopped core has exited; with a core_end of 2000 ms the
// wait polls at most 200 times.
constexpr milliseconds kEndPoll{10};

// Ports the system chose, all held until every route has one, then let go for the core to bind.
Result<std::vector<std::uint16_t>> choose_ports(std::size_t count) {
  std::vector<BoundPort> held;
  std::vector<std::uint16_t> ports;
  for (std::size_t i = 0; i < count; ++i) {
    auto bound = port_is_free(0);
    // Any failure ends the whole choice with that error; no partial list of ports is returned.
    if (!bound) return bound.error();
    ports.push_back(bound->port);
    held.push_back(std::move(*bound));
  }
  return ports;
}

}  // namespace

// The time counts a failed request too, and any answer outside 200 to 299, or no answer at all,
// marks the route failed.
asio::awaitable<DataProbe> route_data_probe(std::shared_ptr<net::HttpClient> client, std::string url,
                                            std::size_t route) {
  const Stopwatch watch;
  net::HttpRequest request;
  request.url = std::move(url);
  auto response = co_await client->send(std::move(request));
  DataProbe probe;
  probe.route = route;
  probe.ms = watch.ms();
  probe.ok = response && response->status >= 200 && response->status <= 299;
  co_return probe;
}

asio::awaitable<DataProbe> route_data_probe_within(runtime::Runtime& runtime, runtime::Timers& clock,
                                                   std::shared_ptr<net::HttpClient> client, std::string url,
                                                   std::size_t route, milliseconds length) {
  const Stopwatch watch;
  Limit limit(clock, co_await asio::this_coro::executor, length);
  auto probe = co_await task_within(runtime, route_data_probe(std::move(client), std::move(url), route), limit);
  if (probe) co_return *probe;
  // The limit ended the request first, so the route fails with the time spent until then.
  co_return DataProbe{route, false, watch.ms()};
}

asio::awaitable<Result<DataTestOutput>> run_data_test(std::shared_ptr<CoreManager> manager, const AppHandle& app,
                                                      std::vector<TestRoute> routes, NetTestLimits limits,
                                                      runtime::Timers& clock, std::shared_ptr<StopSignal> stop) {
  using namespace asio::experimental::awaitable_operators;
  DataTestOutput output;
  // With no routes the output is empty, and no lock is taken and no core is started.
  if (routes.empty()) co_return output;
  output.routes.resize(routes.size());

  // The owner lock is taken before the start lock, and both are held until the core has ended or
  // its end wait has run out, so another core cannot start while this one still runs.
  auto owner = co_await manager->lock_core_owner();
  auto start_guard = co_await manager->lock_core_start();
  const std::filesystem::path folder = manager->runtime_dir() / "netcheck";
  // This check comes after the locks because waiting for them can take long; a stop before this
  // point leaves nothing started.
  if (stop->requested()) co_return AppError::internal(kCancelledText);
  auto ports = choose_ports(routes.size());
  if (!ports) co_return ports.error();
  std::vector<xray::RaceRoute> race;
  for (const TestRoute& route : routes) race.push_back({route.server, route.split});
  json config = xray::build_race_config(race, *ports);
  // Raised to the most detailed level, for the lines that are split among the routes afterwards.
  config["log"]["loglevel"] = "debug";
  auto path = write_xray_config(folder, config);
  if (!path) co_return path.error();
  auto capture = std::make_shared<LineCapture>();
  // A core that cannot start (a port another program took before the core bound it included) fails the
  // test with its own error: no route was tried.
  auto core = co_await launch_xray(manager, app, *path, *ports, capture);
  if (!core) co_return std::move(core).error();

  auto executor = co_await asio::this_coro::executor;
  const std::string url = manager->endpoints().connectivity_url;
  const std::string ca_file = manager->direct_client().options().ca_file;
  // Probe results come back in the order they finish, not the order they were spawned.
  FinishOrder<DataProbe> probes(executor, routes.size());
  for (std::size_t i = 0; i < routes.size(); ++i) {
    net::HttpClientOptions options;
    options.proxy = "http://127.0.0.1:" + std::to_string((*ports)[i]);
    // The client's own deadlines end a request that the limit on `clock` gave up on.
    options.connect_timeout = limits.data_request;
    options.request_timeout = limits.data_request;
    options.ca_file = ca_file;
    options.max_body = 64 * 1024;
    // On the bare pool, not this task's strand: the probes' exchanges run side by side.
    auto client = std::make_shared<net::HttpClient>(app.runtime().executor(), std::move(options));
    probes.spawn(app.runtime(),
                 route_data_probe_within(app.runtime(), clock, std::move(client), url, i, limits.data_request));
  }
  // Stopping the core ends the requests through it at once; the stop only has to stop the waiting.
  while (!stop->requested()) {
    // Index 0 is a finished probe and any other index means the stop fired first; an empty
    // optional means every probe has finished.
    auto next = co_await (probes.next() || stop->wait());
    if (next.index() != 0) break;
    std::optional<DataProbe> probe = std::get<0>(std::move(next));
    if (!probe) break;
    // A route whose probe never arrives, because the stop came first, keeps ok false and ms 0.
    RouteDataResult& slot = output.routes[probe->route];
    slot.ok = probe->ok;
    slot.ms = probe->ms;
  }

  core->stop();
  // Waits at most limits.core_end for the core to exit, in kEndPoll steps, before the locks are
  // let go.
  for (auto waited = milliseconds(0); !core->exited() && waited < limits.core_end; waited += kEndPoll)
    co_await app.runtime().timers().sleep(kEndPoll);
  start_guard.unlock();
  owner.unlock();
  // A stop raised while the core was ending still fails the whole test, and the partial results
  // are dropped.
  if (stop->requested()) co_return AppError::internal(kCancelledText);

  // The grouping keeps the order of `routes`, so per_route[i] lines up with output.routes[i].
  GroupedLines grouped = group_xray_log(capture->lines(), routes);
  for (std::size_t i = 0; i < routes.size(); ++i) output.routes[i].log = std::move(grouped.per_route[i]);
  output.general = std::move(grouped.general);
  co_return output;
}

}  // namespace velmora::nettest

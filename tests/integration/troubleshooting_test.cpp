// The troubleshooting commands on the client in-process: the checks against loopback servers, the
// live figures of a real connection, the support report and the troubleshooting window.
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include <future>

#include "app/terminal_window.hpp"
#include "connect_fixture.hpp"
#include "connection/core_manager.hpp"
#include "connection/services.hpp"
#include "diagnostics/checks/check_verdicts.hpp"
#include "diagnostics/checks/run_checks.hpp"
#include "diagnostics/monitor/debug_monitor.hpp"
#include "runtime/runtime.hpp"
#include "settings/settings.hpp"
#include "support/ports.hpp"
#include "support/test_ca.hpp"

namespace velmora {
namespace {

using namespace std::chrono_literals;
using test::Behaviour;
using test::PanelReply;

// Knows one name only, so a check that looks up anything else fails here rather than leaving the machine.
class OneNameResolver final : public platform::Resolver {
 public:
  // Answers search.test with loopback and returns host_not_found as an error value for every other
  // name, so a check that looks up another host reports failure.
  Result<std::vector<boost::asio::ip::address>, boost::system::error_code> resolve(
      const std::string& host) const override {
    if (host == "search.test") return std::vector<boost::asio::ip::address>{boost::asio::ip::make_address("127.0.0.1")};
    return boost::system::error_code(boost::asio::error::host_not_found);
  }
};

// Turns the JSON array run_checks returns into Check values by field name, keeping order, so tests
// can compare entries by position.
std::vector<Check> checks_of(const json& list) {
  std::vector<Check> out;
  for (const auto& c : list) out.push_back({c["id"], c["label"], c["state"], c["detail"]});
  return out;
}

// Client fixture whose check runner sees only test doubles: a trace page, a port that refuses
// connections, and proxy and adapter readings the tests set per case.
class TroubleshootingTest : public ConnectTest {
 protected:
  test::FakePanel trace;  // the CDN trace page
  test::RefusingPort closed;
  std::optional<nettest::ProxyReading> proxy_found;
  std::string adapters;
  account::PanelLimits panel_limits;

  // The runner exists only once the client has started, so its resolver, proxy reader and adapter
  // list are swapped after start_client_with; real_proxy_reading keeps the client's own proxy
  // reader in place.
  void start_troubleshooting(std::optional<std::string> trace_url = std::nullopt, bool real_proxy_reading = false) {
    ClientOptions o = road_options();
    o.setup.endpoints.cdn_trace_url = trace_url.value_or(trace.url("/cdn-cgi/trace", "localhost"));
    o.setup.endpoints.search_url = "https://search.test";
    o.setup.endpoints.ca_file = test::TestCa::shared().ca_file().string();
    start_client_with(std::move(o), [this](CoreSetup& setup) { setup.panel_limits = panel_limits; });
    auto runner = app().state<ChecksRunner>();
    ASSERT_TRUE(runner);
    runner->services.resolver = std::make_shared<OneNameResolver>();
    // These lambdas read proxy_found and adapters each time a check runs, so a test may set them
    // after this call.
    if (!real_proxy_reading) runner->services.read_proxy = [this] { return proxy_found; };
    runner->services.adapters = [this] { return std::optional(adapters); };
  }

  // Parses the payload of each recorded event with this name, in the order they went out.
  std::vector<json> payloads(std::string_view event) const {
    std::vector<json> out;
    for (const auto& e : shell.events_named(event)) out.push_back(json::parse(e.payload));
    return out;
  }
};

// Counts must match first; then ids and states are compared position by position, and a failure
// prints the check's detail.
void expect_states(const std::vector<Check>& checks, const std::vector<std::pair<std::string, std::string>>& expected) {
  ASSERT_EQ(checks.size(), expected.size());
  for (std::size_t i = 0; i < checks.size(); ++i) {
    EXPECT_EQ(checks[i].id, expected[i].first) << i;
    EXPECT_EQ(checks[i].state, expected[i].second) << checks[i].id << ": " << checks[i].detail;
  }
}

TEST_F(TroubleshootingTest, ChecksWhileDisconnected) {
  start_troubleshooting();
  const std::uint16_t open = vpn.add_port(Behaviour::ok());
  // The three links on the open port give two entries with the same id below, and the closed port
  // one more.
  const std::string open_id = "port-" + std::to_string(open), closed_id = "port-" + std::to_string(closed.port());
  sign_in_with_links(
      {reality(open, "Oslo"), hysteria(open, "Hy"), reality(open, "Bergen"), reality(closed.port(), "Rome")});
  PanelReply busy = PanelReply::status_only(503);
  // A 503 still counts as an internet reply, so that check is ok, while its Date header gives the
  // clock check a time to compare, which it finds far off.
  busy.headers.emplace_back("Date", "Tue, 15 Nov 2095 08:12:31 GMT");
  trace.on("/cdn-cgi/trace", busy);
  // While disconnected, the system proxy still points at the client's own proxy, which the proxy
  // check marks bad.
  proxy_found = nettest::ProxyReading{true, client_proxy()};
  // wg0 among the adapters gives the vpn check its warning and names it in the detail.
  adapters = "eth0 | e1000e\nwg0 | wireguard\n";
  // Clearing first lets the debug-check payloads be compared with the reply exactly.
  shell.clear_events();

  const json reply = call("run_checks");
  const auto checks = checks_of(reply);
  expect_states(checks, {{"internet", "ok"},
                         {"dns", "ok"},
                         {open_id, "ok"},
                         {open_id, "ok"},
                         {closed_id, "bad"},
                         {"panel", "ok"},
                         {"clock", "bad"},
                         {"proxy", "bad"},
                         {"vpn", "warn"}});
  EXPECT_TRUE(checks[0].detail.starts_with("works without the VPN (")) << checks[0].detail;
  EXPECT_EQ(checks[2].label, "Port " + std::to_string(open));
  EXPECT_EQ(checks[4].detail,
            "TCP, port " + std::to_string(closed.port()) + " blocked or unreachable from this network");
  EXPECT_EQ(checks[5].detail, "panel answered: account active");
  EXPECT_TRUE(checks[6].detail.ends_with(" s from internet time: secure connections may fail")) << checks[6].detail;
  EXPECT_TRUE(checks[7].detail.starts_with("still points at velmora")) << checks[7].detail;
  EXPECT_EQ(checks[8].detail, "also running: wg0 (can conflict; turn it off while using velmora)");

  // Each check went out as it was decided, in order, and the end after the last.
  EXPECT_EQ(payloads("velmora:debug-check"), std::vector<json>(reply.begin(), reply.end()));
  const auto events = shell.events();
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back().name, "velmora:debug-checks-done");
  EXPECT_EQ(events.back().payload, "null");
  EXPECT_EQ(call("debug_snapshot")["checks"], reply);
  // The trace page was asked without a proxy and without our User-Agent.
  ASSERT_EQ(trace.requests().size(), 1u);
  EXPECT_FALSE(trace.requests()[0].header("user-agent"));
}

TEST_F(TroubleshootingTest, PanelRefusalAndSilenceAreToldApart) {
  // A panel that never answers is waited for until these limits, on each of its two addresses.
  panel_limits = {.connect = 2s, .request = 2s};
  start_troubleshooting();
  sign_in_with_links({reality(closed.port(), "Rome")});
  trace.on("/cdn-cgi/trace", PanelReply::status_only(204));
  // A 404 is a refusal and marked bad; the silent reply below is no answer at all and marked warn,
  // so the two are told apart by state and by detail.
  panel.on(info_path(), PanelReply::status_only(404));
  auto checks = checks_of(call("run_checks"));
  auto panel_check = std::find_if(checks.begin(), checks.end(), [](const Check& c) { return c.id == "panel"; });
  ASSERT_NE(panel_check, checks.end());
  EXPECT_EQ(panel_check->state, "bad");
  EXPECT_TRUE(panel_check->detail.starts_with("panel refused: ")) << panel_check->detail;
  // A reply without a date leaves the clock uncompared.
  EXPECT_EQ(checks.front().state, "ok");
  auto clock = std::find_if(checks.begin(), checks.end(), [](const Check& c) { return c.id == "clock"; });
  ASSERT_NE(clock, checks.end());
  EXPECT_EQ(clock->detail, "couldn't compare (no internet reply)");

  // The silent panel is waited on only up to the two-second limits set above.
  panel.on(info_path(), PanelReply::silent());
  checks = checks_of(call("run_checks"));
  panel_check = std::find_if(checks.begin(), checks.end(), [](const Check& c) { return c.id == "panel"; });
  ASSERT_NE(panel_check, checks.end());
  EXPECT_EQ(panel_check->state, "warn");
  EXPECT_TRUE(panel_check->detail.starts_with("panel didn't answer: ")) << panel_check->detail;
}

TEST_F(TroubleshootingTest, ChecksWhileConnectedWithTheKillSwitch) {
  // The trace URL points at the refusing port, so the internet check warns; the real proxy reader
  // sees the client's own proxy once connected, so the proxy check is ok.
  start_troubleshooting("https://localhost:" + std::to_string(closed.port()) + "/cdn-cgi/trace", true);
  const std::uint16_t open = vpn.add_port(Behaviour::ok());
  sign_in_with_links({reality(open, "Oslo")});
  ASSERT_TRUE(call("connect").is_null());
  // Connected, the list gains a tunnel entry after the port and loses nothing else.
  set_prefs([](Prefs& p) { p.killSwitch = true; });

  const auto checks = checks_of(call("run_checks"));
  expect_states(checks, {{"internet", "warn"},
                         {"dns", "ok"},
                         {"port-" + std::to_string(open), "ok"},
                         {"tunnel", "ok"},
                         {"panel", "ok"},
                         {"clock", "warn"},
                         {"proxy", "ok"},
                         {"vpn", "ok"}});
  EXPECT_EQ(checks[3].detail, "traffic crosses the server");
  EXPECT_EQ(checks[6].detail, "points at velmora");
  EXPECT_EQ(checks[7].detail, "none running");
}

// A run started while another is in flight joins it: the trace page is asked once, both callers
// get equal results, and the check and done events go out once.
TEST_F(TroubleshootingTest, ASecondCallerGetsTheRunningRunsResult) {
  start_troubleshooting();
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<int> asked{0};
  // The handler blocks on the shared future, holding the first run open until the test releases
  // it.
  trace.on("/cdn-cgi/trace", [released, &asked](const test::RecordedRequest&) {
    ++asked;
    released.wait();
    return PanelReply::status_only(204);
  });
  auto runner = app().state<ChecksRunner>();
  auto manager = services(app()).manager;
  auto run = [&] {
    return boost::asio::co_spawn(client->runtime().executor(), runner->run(manager, app()), boost::asio::use_future);
  };
  auto first = run();
  // Waiting until the first run reaches the trace page makes sure the second starts while it is in
  // flight; callers() reaching 2 shows the second joined rather than starting its own run.
  ASSERT_TRUE(test::eventually([&] { return asked == 1; }));
  auto second = run();
  ASSERT_TRUE(test::eventually([&] { return runner->callers() == 2; }));
  release.set_value();
  const auto a = first.get();
  const auto b = second.get();
  EXPECT_EQ(checks_to_json(a), checks_to_json(b));
  EXPECT_EQ(asked, 1);
  EXPECT_EQ(shell.events_named("velmora:debug-check").size(), a.size());
  EXPECT_EQ(shell.events_named("velmora:debug-checks-done").size(), 1u);
  // The stored checks that debug_snapshot would show are the shared result.
  EXPECT_EQ(checks_to_json(app().state<DebugState>()->checks()), checks_to_json(a));
}

TEST_F(TroubleshootingTest, LiveFiguresOfARealConnection) {
  start_troubleshooting();
  const std::uint16_t open = vpn.add_port(Behaviour::ok());
  sign_in_with_links({reality(open, "Oslo")});
  ASSERT_TRUE(call("set_debug", R"({"on":true})").is_null());
  ASSERT_TRUE(call("connect").is_null());

  // Every fifth tick also times a request through the server.
  auto latest = [&] {
    auto sent = payloads("velmora:debug-figures");
    return sent.empty() ? json() : sent.back();
  };
  // Polls until a figures event carries a latency, which needs one of those timed ticks, so this
  // can take about five ticks.
  ASSERT_TRUE(test::eventually([&] { return latest().is_object() && !latest()["latency_ms"].is_null(); }));
  const json figures = latest();
  // Seven fields per figures object; latency_ms also matches the latency the manager keeps.
  EXPECT_EQ(figures.size(), 7u);
  EXPECT_TRUE(figures["xray_mem"].is_number_unsigned());
  EXPECT_EQ(services(app()).manager->latency.get(), figures["latency_ms"].get<std::uint32_t>());

  // Switched off, the monitor's task ends instead of waking every second; on again while still
  // connected, the figures go on from where they were instead of starting from zero.
  auto task = app().state<DebugMonitorTask>();
  ASSERT_TRUE(call("set_debug", R"({"on":false})").is_null());
  ASSERT_TRUE(test::eventually([&] { return !task->running.load(); }));
  // debug_figures reads the stored figures, which survive the switch-off.
  const json kept = call("debug_figures");
  EXPECT_FALSE(kept["latency_ms"].is_null());
  shell.clear_events();
  ASSERT_TRUE(call("set_debug", R"({"on":true})").is_null());
  // running is already true when set_debug returns, so switching on starts the task at once.
  EXPECT_TRUE(task->running.load());
  ASSERT_TRUE(test::eventually([&] { return !payloads("velmora:debug-figures").empty(); }));
  const json resumed = payloads("velmora:debug-figures").front();
  EXPECT_FALSE(resumed["latency_ms"].is_null()) << resumed;
  // rx_total going no lower than the kept value shows the counter resumed rather than restarting.
  EXPECT_GE(resumed["rx_total"].get<std::uint64_t>(), kept["rx_total"].get<std::uint64_t>()) << resumed;

  // Disconnected: a troubleshooting tick sees no session and starts the figures afresh.
  ASSERT_TRUE(call("disconnect").is_null());
  // Polls because the reset happens on a later tick, not in the disconnect call.
  ASSERT_TRUE(test::eventually([&] { return call("debug_figures")["latency_ms"].is_null(); }));
  EXPECT_EQ(call("debug_figures")["rx_total"], 0);
}

// Calls tick directly with the same look twice; outside troubleshooting mode it neither emits
// figures nor touches the stored ones, so rx_total stays 77.
TEST_F(TroubleshootingTest, OutsideTroubleshootingATickDoesNothing) {
  start_troubleshooting();
  auto debug = app().state<DebugState>();
  Figures before;
  before.rx_total = 77;
  debug->set_figures(before);
  DebugMonitor monitor(app(), services(app()).manager, debug);
  shell.clear_events();
  client->runtime().block_on(monitor.tick(MonitorLook{5, true, false}));
  EXPECT_TRUE(shell.events_named("velmora:debug-figures").empty());
  EXPECT_EQ(call("debug_figures")["rx_total"], 77);

  // In troubleshooting mode a new connection starts from zero; with no metrics to read the figures
  // are still stored and sent.
  set_prefs([](Prefs& p) { p.debug = true; });
  client->runtime().block_on(monitor.tick(MonitorLook{5, true, false}));
  ASSERT_EQ(shell.events_named("velmora:debug-figures").size(), 1u);
  // The single payload equals a default Figures, so the stored 77 was reset to zero.
  EXPECT_EQ(shell.events_named("velmora:debug-figures")[0].payload, dump_compact(Figures{}.to_json()));
}

TEST_F(TroubleshootingTest, SupportReportHidesTheKeyAndTheServer) {
  start_troubleshooting();
  sign_in_with_links({reality(vpn.add_port(Behaviour::ok()), "Oslo", "127.0.0.2")});
  // A log line carrying the token, the server's address and a third value, none of which may
  // appear in the report.
  services(app()).manager->log(
      app(), std::string("using ") + kRoadToken + " on 127.0.0.2 for 5f2a1e3c-8d4b-4c6a-9e7f-1a2b3c4d5e6f");
  std::string report = call("debug_report");
  EXPECT_TRUE(report.starts_with("velmora support report\napp ")) << report;
  // Before any run the checks section reads "(not run)" and the log section follows.
  EXPECT_NE(report.find("\nchecks\n  (not run)\n\nlog (UTC)\n"), std::string::npos) << report;

  // The checks name neither the key nor the server, and the report carries them once they ran.
  trace.on("/cdn-cgi/trace", PanelReply::status_only(204));
  const std::string checks = call("run_checks").dump();
  EXPECT_EQ(checks.find(kRoadToken), std::string::npos) << checks;
  EXPECT_EQ(checks.find("127.0.0.2"), std::string::npos) << checks;
  report = call("debug_report");
  EXPECT_NE(report.find("\nchecks\n  [ok] Internet: works without the VPN ("), std::string::npos) << report;
  EXPECT_EQ(report.find(kRoadToken), std::string::npos) << report;
  EXPECT_EQ(report.find("127.0.0.2"), std::string::npos) << report;
  EXPECT_EQ(report.find("5f2a1e3c"), std::string::npos) << report;
  // The token is replaced by a [key] marker rather than dropped silently.
  EXPECT_NE(report.find("[key]"), std::string::npos) << report;
}

using TerminalWindowTest = test::AppFixture;

// show_terminal off with no window is a no-op; on makes one window with a fixed spec; on again
// restores and focuses the minimized window instead of opening a second; off closes it and leaves
// main open.
TEST_F(TerminalWindowTest, OneWindowRaisedAgainAndClosed) {
  start();
  EXPECT_TRUE(call("show_terminal", R"({"on":false})").is_null());
  EXPECT_FALSE(shell.has_window("terminal"));

  EXPECT_TRUE(call("show_terminal", R"({"on":true})").is_null());
  auto window = shell.window("terminal");
  ASSERT_TRUE(window);
  EXPECT_TRUE(window->visible);
  const shell::WindowSpec& spec = window->spec;
  EXPECT_EQ(spec.title, "velmora troubleshooting");
  EXPECT_EQ(spec.width, 760);
  EXPECT_EQ(spec.height, 480);
  EXPECT_EQ(spec.min_width, 520);
  EXPECT_EQ(spec.min_height, 300);
  EXPECT_TRUE(spec.decorated);
  EXPECT_TRUE(spec.resizable);
  EXPECT_EQ(spec.url, "velmora://app/index.html");
  EXPECT_EQ(shell.window_title("terminal"), "velmora troubleshooting");

  shell.minimize("terminal");
  EXPECT_TRUE(call("show_terminal", R"({"on":true})").is_null());
  window = shell.window("terminal");
  ASSERT_TRUE(window);
  EXPECT_FALSE(window->minimized);
  EXPECT_TRUE(window->visible);
  EXPECT_TRUE(window->focused);
  EXPECT_EQ(shell.window_title("terminal"), "velmora troubleshooting");

  EXPECT_TRUE(call("show_terminal", R"({"on":false})").is_null());
  EXPECT_FALSE(shell.has_window("terminal"));
  EXPECT_TRUE(shell.has_window("main"));
}

}  // namespace
}  // namespace velmora

/*
 * End-to-end connect tests on ConnectTest, against fake VPN ports with scripted behaviours.
 * StealthTest covers route choice: the last good route first, a race of the rest in one core,
 * speed mode behind a balancer, the two-server hybrid pair, and the fastest place on a stopped
 * clock. RoadErrorsTest runs through each failure and its reported text, quitting during a
 * connect, the default ports, and proxy restores that fail. TrayRoadTest drives the tray toggle
 * and checks that the page is told why a toggle failed before the window is shown. The helpers at
 * the top filter log lines and locate events in the order they were sent.
 */
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/thread_pool.hpp>
#include <fstream>
#include <future>
#include <optional>
#include <ostream>
#include <string_view>

#include "app/connection_control.hpp"
#include "connect_fixture.hpp"
#include "connection/local_ports.hpp"
#include "platform/registry.hpp"
#include "platform/unique_fd.hpp"
#include "runtime/manual_timers.hpp"
#include "support/ports.hpp"
#include "support/tcp_server.hpp"
#include "util/app_error.hpp"

namespace velmora {
namespace {

using test::Behaviour;
using Strings = std::vector<std::string>;

// The log lines that begin with "trying ".
Strings trying_lines(const Strings& lines) {
  // Keeps the order of the log, so index 0 is the first route tried.
  Strings out;
  for (const auto& line : lines)
    if (line.starts_with("trying ")) out.push_back(line);
  return out;
}

// The texts the page was told through one of the failure events.
Strings told(const shell::HeadlessShell& shell, std::string_view event) {
  Strings out;
  // Each failure event's payload is a JSON string holding the text.
  for (const auto& e : shell.events_named(event)) out.push_back(json::parse(e.payload));
  return out;
}

// An event the page is sent: its name, and a part of its payload when that matters.
struct Sent {
  std::string_view name;
  // An empty part matches any payload, because find of an empty string returns 0.
  std::string_view payload_part = {};
};

std::ostream& operator<<(std::ostream& out, const Sent& event) {
  out << event.name;
  if (!event.payload_part.empty()) out << " (" << event.payload_part << ")";
  return out;
}

// Where the first such event stands among all events sent so far, or none.
std::optional<std::size_t> position(const shell::HeadlessShell& shell, const Sent& event) {
  // Returns the index of the first event with that name whose payload contains the part, so
  // {"status", "disconnected"} skips an earlier "connected" status.
  const auto events = shell.events();
  for (std::size_t i = 0; i < events.size(); ++i)
    if (events[i].name == event.name && events[i].payload.find(event.payload_part) != std::string::npos) return i;
  return std::nullopt;
}

// Whether the page was sent both events, the first one before the other.
::testing::AssertionResult sent_in_order(const shell::HeadlessShell& shell, const Sent& first, const Sent& then) {
  // Each event is looked up on its own; a missing one fails with its name, and a wrong order fails
  // with both indexes.
  const auto first_at = position(shell, first);
  const auto then_at = position(shell, then);
  if (!first_at) return ::testing::AssertionFailure() << first << " was not sent";
  if (!then_at) return ::testing::AssertionFailure() << then << " was not sent";
  if (*first_at < *then_at) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << first << " was sent as event " << *first_at << ", after " << then
                                       << " (event " << *then_at << ")";
}

// The last status the page was told, or a text no status has when it was told none.
std::string last_of(const Strings& statuses) { return statuses.empty() ? "(no status)" : statuses.back(); }

bool mentions(const std::string& line, std::uint16_t port) {
  // The port is matched as a substring of the line.
  return line.find(std::to_string(port)) != std::string::npos;
}

using StealthTest = ConnectTest;

TEST_F(StealthTest, TheLastGoodRouteGoesFirst) {
  // bad refuses and good answers; saving good as the last route must make it the only route tried.
  start_client();
  const std::uint16_t bad = vpn.add_port(Behaviour::refuse()), good = vpn.add_port(Behaviour::ok());
  sign_in_with_links({reality(bad, "Oslo"), reality(good, "Oslo")});
  set_prefs([&](Prefs& p) { p.lastRoute = label(good); });

  EXPECT_TRUE(call("connect").is_null());
  auto tries = trying_lines(log_lines());
  ASSERT_EQ(tries.size(), 1u);
  EXPECT_TRUE(mentions(tries[0], good)) << tries[0];
  // One trying line and one launch: no race was needed.
  EXPECT_EQ(launches().size(), 1u);
  EXPECT_EQ(statuses(), (Strings{"connecting", "connected"}));
  json status = call("status");
  // The status detail names the place and the server address.
  EXPECT_EQ(status["detail"]["server"], "Oslo");
  EXPECT_EQ(status["detail"]["address"], "127.0.0.1");
  EXPECT_EQ(proxy_server(), client_proxy());
  EXPECT_EQ(proxy_enable(), 1u);
  bool connected_line = false;
  for (const auto& line : log_lines())
    connected_line = connected_line || (line.starts_with("connected: ") && line.ends_with(" to Oslo (system proxy)"));
  EXPECT_TRUE(connected_line);

  EXPECT_TRUE(call("disconnect").is_null());
  EXPECT_EQ(statuses(), (Strings{"connecting", "connected", "disconnected"}));
  // Disconnecting sends a third status, logs the restore, and brings the user's proxy back.
  EXPECT_TRUE(logged("disconnected; network settings restored"));
  expect_users_proxy();
  EXPECT_TRUE(test::eventually([&] { return running_cores().empty(); }));
}

TEST_F(StealthTest, WhenTheFirstFailsTheRestAreRacedInOneCore) {
  start_client();
  const std::uint16_t a = vpn.add_port(Behaviour::refuse()), b = vpn.add_port(Behaviour::refuse()),
                      c = vpn.add_port(Behaviour::need_split_hello());
  sign_in_with_links({reality(a, "Oslo"), reality(b, "Oslo"), reality(c, "Oslo")});
  // The saved route a refuses, so it is tried alone first and then the rest are raced; c lets only
  // split hello through.
  set_prefs([&](Prefs& p) { p.lastRoute = label(a); });

  EXPECT_TRUE(call("connect").is_null());
  const Strings lines = log_lines();
  auto tries = trying_lines(lines);
  ASSERT_EQ(tries.size(), 2u);
  EXPECT_TRUE(mentions(tries[0], a));
  // The second trying line is the winner run alone, with split hello.
  EXPECT_TRUE(mentions(tries[1], c) && tries[1].ends_with(", split hello (Oslo)")) << tries[1];
  EXPECT_TRUE(logged("testing 5 other ways in at once"));
  bool got_through = false;
  for (const auto& line : lines)
    got_through =
        got_through || (line.starts_with("got through: ") && mentions(line, c) && line.ends_with(", split hello"));
  EXPECT_TRUE(got_through);
  // The winner is saved with the split suffix, so the next connect tries it first.
  EXPECT_EQ(prefs().lastRoute, label(c, true));

  auto records = launches();
  // The race's command line carries "race" in argv[3], and its config has as many inbounds as the
  // log line counts.
  ASSERT_EQ(records.size(), 3u);  // the first route, the race, the winner alone
  EXPECT_NE(records[1]["argv"][3].get<std::string>().find("race"), std::string::npos);
  EXPECT_EQ(records[1]["config"]["inbounds"].size(), 5u);
  // Only the winner's core is left running.
  EXPECT_TRUE(test::eventually([&] { return running_cores().size() == 1; }));
  EXPECT_EQ(proxy_server(), client_proxy());
}

TEST_F(StealthTest, SpeedModeRunsEveryRouteBehindOneBalancer) {
  start_client();
  const std::uint16_t a = vpn.add_port(Behaviour::ok()), b = vpn.add_port(Behaviour::refuse()),
                      c = vpn.add_port(Behaviour::ok());
  sign_in_with_links({reality(a, "Oslo"), reality(b, "Oslo"), reality(c, "Oslo")});
  // Speed mode runs all three routes, the refusing b as well, in one core behind a balancer.
  set_prefs([](Prefs& p) { p.routeMode = RouteMode::Speed; });

  EXPECT_TRUE(call("connect").is_null());
  EXPECT_TRUE(logged("trying all 3 routes at once (Speed mode)"));
  EXPECT_TRUE(trying_lines(log_lines()).size() == 1);
  auto records = launches();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_TRUE(records[0]["config"]["routing"].contains("balancers"));
  // No single route won, so no last route is saved.
  EXPECT_EQ(prefs().lastRoute, std::nullopt);
  EXPECT_EQ(last_of(statuses()), "connected");
}

// The two-server routes want their Reality server on port 443: it is reached through another
// loopback address, relayed to the fake server.
std::string loopback_address() {
  // The pid spreads test processes over 127.0.x.y: for pid 12345, 12345/250 = 49, 49%250 + 1 = 50,
  // 12345%250 + 2 = 97, giving 127.0.50.97. The third octet is 1 to 250, so the address is never
  // 127.0.0.1.
  const unsigned pid = static_cast<unsigned>(::getpid());
  return "127.0." + std::to_string(pid / 250 % 250 + 1) + "." + std::to_string(pid % 250 + 2);
}

TEST_F(StealthTest, HybridTriesThePairPlainlyThenWithSplitHello) {
  // Both servers let only split hello through, so the plain pair fails and the split-hello pair
  // connects.
  const std::uint16_t reality_port = vpn.add_port(Behaviour::need_split_hello()),
                      hysteria_port = vpn.add_port(Behaviour::need_split_hello());
  const std::string address = loopback_address();
  // The forwarder relays port 443 on that address to the fake Reality port.
  const auto forwarder = test::forwarder(address, 443, reality_port);
  if (!forwarder) GTEST_SKIP() << "port 443 cannot be bound here";
  start_client();
  sign_in_with_links({reality(443, "Oslo", address), hysteria(hysteria_port, "Oslo")});
  set_prefs([](Prefs& p) { p.routeVia = RouteVia::Hybrid; });

  EXPECT_TRUE(call("connect").is_null());
  // Exactly two attempts: the pair plainly, then the pair with split hello.
  EXPECT_EQ(trying_lines(log_lines()),
            (Strings{"trying Reality and Hysteria together", "trying Reality and Hysteria together, split hello"}));
  bool failed_line = false;
  for (const auto& line : log_lines()) failed_line = failed_line || line.starts_with("failed: core failed to start: ");
  EXPECT_TRUE(failed_line);
  // A hybrid pair is not saved as the last route.
  EXPECT_EQ(prefs().lastRoute, std::nullopt);
  EXPECT_EQ(last_of(statuses()), "connected");
  // The status address lists both servers, the Reality one first.
  EXPECT_EQ(call("status")["detail"]["address"], address + ", 127.0.0.1");
}

TEST_F(StealthTest, NoPlaceChosenTheFastestPlaceGoesFirst) {
  // Place timing on a clock that stands still: however busy the machine, no connect runs out of time.
  boost::asio::thread_pool clock_pool{1};
  // ManualTimers moves only when advance() is called, so each measured place time comes out as 0
  // ms.
  auto clock = std::make_shared<runtime::ManualTimers>(clock_pool.get_executor());
  start_client([clock](CoreSetup& setup) { setup.timings.timers = clock; });
  // The Reality port in Rome refuses while the other ports answer, and with Hysteria chosen the
  // Oslo Hysteria port must be the one tried.
  const std::uint16_t oslo = vpn.add_port(Behaviour::ok()), rome = vpn.add_port(Behaviour::refuse()),
                      hy_rome = vpn.add_port(Behaviour::ok()), hy_oslo = vpn.add_port(Behaviour::ok());
  sign_in_with_links(
      {reality(rome, "Rome"), reality(oslo, "Oslo"), hysteria(hy_rome, "Rome"), hysteria(hy_oslo, "Oslo")});
  set_prefs([](Prefs& p) { p.routeVia = RouteVia::Hysteria; });

  EXPECT_TRUE(call("connect").is_null());
  std::string times;
  for (const auto& line : log_lines())
    if (line.starts_with("location times: ")) times = line;
  // The last "location times: " line is kept and must show Rome unanswered and Oslo at 0 ms.
  EXPECT_NE(times.find("Rome no answer"), std::string::npos) << times;
  EXPECT_NE(times.find("Oslo 0 ms"), std::string::npos) << times;
  auto tries = trying_lines(log_lines());
  ASSERT_EQ(tries.size(), 1u);
  EXPECT_TRUE(mentions(tries[0], hy_oslo)) << tries[0];
  // Hysteria routes are saved with the "hy:" prefix before the label.
  EXPECT_EQ(prefs().lastRoute, "hy:" + label(hy_oslo));
  // The limits of the two timings end now, with nothing left for them to do.
  clock->advance(std::chrono::hours(1));
  // An hour on the stopped clock expires both limits, so no timer is still waiting.
  EXPECT_EQ(clock->sleepers(), 0u);
}

using RoadErrorsTest = ConnectTest;

TEST_F(RoadErrorsTest, EachErrorIsReportedWithItsText) {
  start_client();
  // Not signed in is refused before the connect starts: no status is sent, and a single refused
  // event carries the text.
  EXPECT_EQ(call_error("connect"), "not signed in");
  EXPECT_TRUE(statuses().empty());
  // Refused before it started, so no status tells of it: the page is told the text.
  EXPECT_EQ(told(shell, "velmora:connect-refused"), Strings{"not signed in"});

  const std::uint16_t dead1 = vpn.add_port(Behaviour::refuse()), dead2 = vpn.add_port(Behaviour::refuse());
  sign_in_with_links({reality(dead1, "Oslo"), reality(dead2, "Oslo")});

  // Each failure clears events and then expects connecting followed by error, no refused event,
  // the error text as the status detail and in the log, the user's proxy back and no core left.
  auto connect_fails = [&](const std::string& what) {
    SCOPED_TRACE(what);
    shell.clear_events();
    std::string error = call_error("connect");
    EXPECT_EQ(statuses(), (Strings{"connecting", "error"}));
    EXPECT_TRUE(told(shell, "velmora:connect-refused").empty()) << "a connect that started was told as refused";
    EXPECT_EQ(call("status")["detail"], error);
    EXPECT_TRUE(logged("couldn't connect: " + error));
    expect_users_proxy();
    EXPECT_TRUE(test::eventually([&] { return running_cores().empty(); }));
    return error;
  };

  // Only Reality links are saved, so choosing the CDN way leaves no route of that kind.
  set_prefs([](Prefs& p) { p.routeVia = RouteVia::Cdn; });
  EXPECT_EQ(connect_fails("no route of the way in"), error_text(ErrorKind::NoRouteOfKind));
  set_prefs([](Prefs& p) { p.routeVia = RouteVia::Auto; });

  // Both routes refuse: the core's start fails after the race too, which the log reports.
  EXPECT_TRUE(connect_fails("every route fails")
                  .starts_with("core failed to start: couldn't reach the internet through the server. "));
  EXPECT_TRUE(logged("no other route got through from this network"));

  // Each panel answer changes what the next connect reports: expired, unknown key, device limit.
  panel.on(info_path(), account_with_status("expired"));
  EXPECT_EQ(connect_fails("subscription expired"), "Your subscription is expired.");
  panel.on(info_path(), test::PanelReply::status_only(404));
  EXPECT_EQ(connect_fails("key unknown to the panel"), error_text(ErrorKind::TokenNotFound));
  panel.on(info_path(), test::PanelReply::status_only(403, "Device limit reached"));
  EXPECT_EQ(connect_fails("device limit"), error_text(ErrorKind::DeviceLimit));
  panel.on(info_path(), test::PanelReply::status_only(502));
  // With the panel failing with 502, the connect still goes on and fails at the refusing routes.
  EXPECT_TRUE(connect_fails("panel failing too").starts_with("core failed to start: "));

  // The knobs make the core exit during start-up with code 23 and that output line, which must
  // appear in the error text.
  control(json{{"start_fail", {{"code", 23}, {"lines", {"Failed to start: main: bad config"}}}}});
  std::string start_failure = connect_fails("core does not start");
  EXPECT_TRUE(start_failure.starts_with("core failed to start: xray exited during startup. ")) << start_failure;
  EXPECT_NE(start_failure.find("Failed to start: main: bad config"), std::string::npos) << start_failure;
  ::unsetenv("VELMORA_STANDIN_CONTROL");

  {
    // While held is kept in this block, the HTTP port counts as taken, as the error text expected
    // below shows.
    auto held = port_is_free(ports.http);
    ASSERT_TRUE(held.ok());
    EXPECT_EQ(connect_fails("local port taken"), "port " + std::to_string(ports.http) + " is already in use");
  }

  // Full device mode with an installation that lacks wintun.dll fails before any elevation.
  const std::uint16_t alive = vpn.add_port(Behaviour::ok());
  sign_in_with_links({reality(alive, "Oslo")});
  set_prefs([](Prefs& p) { p.tunMode = true; });
  EXPECT_EQ(connect_fails("full device mode"), "system proxy: wintun.dll is missing from the installation");
  set_prefs([](Prefs& p) { p.tunMode = false; });

  // No saved links: the subscription is asked for, and the panel does not know the key.
  panel.on(info_path(), account_with_status("active"));
  // A bare token carries no links, so the connect must ask the panel for them; the links path then
  // answers 404.
  call("sign_in", json{{"token", kRoadToken}}.dump());
  panel.on(links_path(), test::PanelReply::status_only(404));
  EXPECT_EQ(connect_fails("subscription refused"), error_text(ErrorKind::TokenNotFound));

  const std::uint16_t good = vpn.add_port(Behaviour::ok());
  sign_in_with_links({reality(good, "Oslo")});
  // Connected now, a second connect is refused before it starts: no new status, one refused event,
  // and the state stays connected.
  call("connect");
  shell.clear_events();
  EXPECT_EQ(call_error("connect"), "already connected or connecting");
  EXPECT_TRUE(statuses().empty());
  EXPECT_EQ(told(shell, "velmora:connect-refused"), Strings{"already connected or connecting"});
  EXPECT_EQ(call("status")["state"], "connected");
}

TEST_F(RoadErrorsTest, QuittingDuringAConnectRestoresTheUsersProxy) {
  start_client();
  sign_in_with_links({reality(vpn.add_port(Behaviour::ok()), "Oslo")});
  // The knob keeps the launched core from ever listening, so the connect stays in progress until
  // the quit.
  control(json{{"never_listen", true}});
  auto connecting =
      std::async(std::launch::async, [&] { return client->runtime().block_on(connection_connect(app())); });
  // Waiting for the launch record means the quit comes during the attempt.
  ASSERT_TRUE(test::eventually([&] { return !launches().empty(); }));
  client->exit();
  // The connect must finish within 20 s after the quit, leaving the state disconnected and the
  // user's proxy back.
  EXPECT_EQ(connecting.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  expect_users_proxy();
  EXPECT_EQ(call("status")["state"], "disconnected");
  EXPECT_TRUE(test::eventually([&] { return running_cores().empty(); }));
}

TEST_F(RoadErrorsTest, QuittingStopsAConnectAfterTheAttemptInFlight) {
  start_client();
  // All three ports are blackholes, so the first attempt hangs until the quit.
  const std::uint16_t a = vpn.add_port(Behaviour::blackhole()), b = vpn.add_port(Behaviour::blackhole()),
                      c = vpn.add_port(Behaviour::blackhole());
  sign_in_with_links({reality(a, "Oslo"), reality(b, "Oslo"), reality(c, "Oslo")});
  auto connecting =
      std::async(std::launch::async, [&] { return client->runtime().block_on(connection_connect(app())); });
  // The attempt is in flight once its core has recorded its launch: a quit between the "trying" line
  // and that record would stop the core before it counts.
  ASSERT_TRUE(test::eventually([&] { return !launches().empty(); }));
  client->exit();
  EXPECT_FALSE(connecting.get().ok());
  // Only the attempt in flight ran: one trying line, one launch, and no race was started.
  EXPECT_EQ(trying_lines(log_lines()).size(), 1u);
  EXPECT_FALSE(logged("testing 5 other ways in at once"));
  EXPECT_EQ(launches().size(), 1u);
  EXPECT_EQ(last_of(statuses()), "disconnected");
  expect_users_proxy();
  EXPECT_TRUE(test::eventually([&] { return running_cores().empty(); }));
}

TEST_F(RoadErrorsTest, TheDefaultPortsPointTheSystemProxyAt1081) {
  // The product's own ports are the machine's: wait while another test process holds them.
  std::vector<platform::UniqueFd> held;
  // Each default port is locked, waiting up to four minutes; the locks in held last until the test
  // ends.
  for (const std::uint16_t port : {1080, 1081, 1082, 1083}) {
    int lock = -1;
    if (!test::eventually([&] { return (lock = test::lock_port(port)) >= 0; }, std::chrono::minutes(4)))
      GTEST_SKIP() << "another test process holds port " << port;
    held.emplace_back(lock);
  }
  // LocalPorts{} takes the default ports, with the system proxy pointed at port 1081.
  start_client([](CoreSetup& setup) { setup.ports = LocalPorts{}; });
  sign_in_with_links({reality(vpn.add_port(Behaviour::ok()), "Oslo")});
  EXPECT_TRUE(call("connect").is_null());
  EXPECT_EQ(proxy_server(), "127.0.0.1:1081");
  EXPECT_TRUE(call("disconnect").is_null());
  expect_users_proxy();
}

TEST_F(RoadErrorsTest, DisconnectWithoutASessionStillPutsTheProxyBack) {
  start_client();
  auto& registry = platform::Registry::current();
  // The registry points at the client's address while no session exists.
  ASSERT_TRUE(
      registry.set(platform::kInternetSettingsKey, "ProxyServer", platform::RegValue::text(client_proxy())).ok());
  // Disconnect still switches the proxy off and removes the server value, and sends one
  // disconnected status.
  EXPECT_TRUE(call("disconnect").is_null());
  EXPECT_EQ(proxy_enable(), 0u);
  EXPECT_EQ(proxy_server(), std::nullopt);
  EXPECT_EQ(statuses(), (Strings{"disconnected"}));
}

TEST_F(RoadErrorsTest, AProxyLeftAtTheConfiguredPortIsSwitchedOffAtStart) {
  auto& registry = platform::Registry::current();
  // The client's address is in the registry before start, and start-up switches it off and removes
  // it.
  ASSERT_TRUE(
      registry.set(platform::kInternetSettingsKey, "ProxyServer", platform::RegValue::text(client_proxy())).ok());
  start_client();
  EXPECT_EQ(proxy_enable(), 0u);
  EXPECT_EQ(proxy_server(), std::nullopt);
}

TEST_F(RoadErrorsTest, AFailedProxyRestoreStillEndsTheSession) {
  start_client();
  sign_in_with_links({reality(vpn.add_port(Behaviour::ok()), "Oslo")});
  call("connect");
  // Breaking the backup makes the proxy restore fail at disconnect.
  std::ofstream(runtime_folder() / "proxy_backup.json", std::ios::trunc) << "{not json";
  shell.clear_events();
  std::string error = call_error("disconnect");
  // The error reports the proxy failure, yet the session still ends: status disconnected, no core
  // left.
  EXPECT_TRUE(error.starts_with("system proxy: ")) << error;
  EXPECT_TRUE(logged("disconnected, but restoring network settings failed: " + error));
  EXPECT_EQ(statuses(), Strings{"disconnected"});
  // The page is told whichever road the disconnect came by, before the status turns.
  EXPECT_EQ(told(shell, "velmora:disconnect-failed"), Strings{error});
  EXPECT_TRUE(sent_in_order(shell, {"velmora:disconnect-failed"}, {"velmora:status", "disconnected"}));
  EXPECT_TRUE(test::eventually([&] { return running_cores().empty(); }));
}

using TrayRoadTest = ConnectTest;

TEST_F(TrayRoadTest, TheToggleConnectsAndDisconnects) {
  start_client();
  sign_in_with_links({reality(vpn.add_port(Behaviour::ok()), "Oslo")});
  // The toggle runs asynchronously, so the statuses are polled.
  tray.click("toggle");
  ASSERT_TRUE(test::eventually([&] { return last_of(statuses()) == "connected"; }));
  // drain() lets the tray's update run before its text is read.
  shell.drain();
  EXPECT_EQ(tray.item("toggle")->text, "Disconnect");
  EXPECT_EQ(tray.tooltip(), "velmora: Connected \xC2\xB7 Oslo");
  tray.click("toggle");
  ASSERT_TRUE(test::eventually([&] { return last_of(statuses()) == "disconnected"; }));
  shell.drain();
  EXPECT_EQ(tray.item("toggle")->text, "Connect");
  expect_users_proxy();
  EXPECT_TRUE(shell.events_named("velmora:disconnect-failed").empty());
  EXPECT_TRUE(shell.events_named("velmora:connect-refused").empty());
}

// A toggle that fails brings the window forward, hidden to the tray or not, and the page has been told
// why before it is shown: the status says nothing of a connect refused before it started, nor of a
// disconnect that could not put the network back.
TEST_F(TrayRoadTest, AFailedToggleTellsThePageWhyBeforeItShowsTheWindow) {
  start_client();
  // Each run hides the window, clears events, toggles, and drains until a shown event arrives; the
  // named failure event must come once and before the shown "true" event.
  auto toggle_fails = [&](const std::string& event) {
    SCOPED_TRACE(event);
    ASSERT_TRUE(shell.hide_window("main"));
    shell.clear_events();
    tray.click("toggle");
    ASSERT_TRUE(test::eventually([&] {
      shell.drain();
      return !shell.events_named("velmora:shown").empty();
    }));
    ASSERT_EQ(shell.events_named(event).size(), 1u);
    EXPECT_TRUE(sent_in_order(shell, {event}, {"velmora:shown", "true"}));
    EXPECT_TRUE(shell.is_visible("main"));
  };

  // Not signed in: refused before it started, so no status is sent.
  ASSERT_NO_FATAL_FAILURE(toggle_fails("velmora:connect-refused"));
  EXPECT_EQ(told(shell, "velmora:connect-refused"), Strings{"not signed in"});
  EXPECT_TRUE(statuses().empty());

  sign_in_with_links({reality(vpn.add_port(Behaviour::ok()), "Oslo")});
  tray.click("toggle");
  ASSERT_TRUE(test::eventually([&] { return last_of(statuses()) == "connected"; }));
  // Breaking the backup while connected makes the next toggle's disconnect fail.
  std::ofstream(runtime_folder() / "proxy_backup.json", std::ios::trunc) << "{not json";
  ASSERT_NO_FATAL_FAILURE(toggle_fails("velmora:disconnect-failed"));
  EXPECT_TRUE(told(shell, "velmora:disconnect-failed")[0].starts_with("system proxy: "));
  // The session still ends, and the toggle goes back to Connect.
  EXPECT_EQ(statuses(), Strings{"disconnected"});
  shell.drain();
  EXPECT_EQ(tray.item("toggle")->text, "Connect");
}

TEST_F(TrayRoadTest, RunningProgramsListsThisTest) {
  start_client();
  // list_apps answers a JSON array of running program names, and this test's own executable must
  // be among them.
  json names = call("list_apps");
  ASSERT_TRUE(names.is_array());
  EXPECT_NE(std::find(names.begin(), names.end(), "test_connect"), names.end());
}

}  // namespace
}  // namespace velmora

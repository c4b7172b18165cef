/*
 * Integration tests that launch the rig's core through the CoreManager and check what a start
 * produces: the ports the launch waits for, the check and the subscription refresh through the
 * server, the configuration file's permissions and removal, unexpected-exit reports keyed by
 * session generation, serialised starts, retries on a held port, and the optional metrics and ad
 * list in the launched configuration. Each test drives the fixture's helpers and reads back the
 * rig's record of each launch.
 */
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <future>
#include <thread>

#include "connection/connection_context.hpp"
#include "connection/local_ports.hpp"
#include "connection/xray_config_file.hpp"
#include "connection/xray_launch.hpp"
#include "core_process_fixture.hpp"
#include "runtime/manual_timers.hpp"
#include "support/files.hpp"
#include "support/ports.hpp"
#include "support/test_links.hpp"
#include "util/atomic_file.hpp"
#include "xray/race_config.hpp"

namespace velmora {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::Behaviour;

// Matches a substring anywhere in any line, so text before or after it doesn't matter.
bool has_line_containing(const std::vector<std::string>& lines, std::string_view text) {
  return std::any_of(lines.begin(), lines.end(),
                     [&](const std::string& l) { return l.find(text) != std::string::npos; });
}

// A successful loopback connect means something listens on port; the descriptor closes when fd
// leaves scope.
bool accepts(std::uint16_t port) {
  const platform::UniqueFd fd(test::connect_loopback(port));
  return static_cast<bool>(fd);
}

// The launch returns only once the core listens on every port the client is going to use (a race
// core binds one port per route), whether the core announces it with its started line or not.
TEST_F(CoreProcessTest, TheLaunchWaitsForEveryPortTheClientUses) {
  // port_outside_the_configuration adds a refusing port to the list the launch waits for; failure
  // is the expected reason when the launch must fail.
  struct Case {
    const char* name;
    bool started_line;
    bool port_outside_the_configuration;
    std::optional<std::string> failure;
  };
  // The third case shows the started line is trusted over the port checks: the extra refusing port
  // would otherwise time the launch out, yet it succeeds. The fourth, with no started line to
  // trust, must wait on that port and hits listen_limit.
  const Case cases[] = {
      {"started line", true, false, std::nullopt},
      {"no started line", false, false, std::nullopt},
      {"the started line is believed", true, true, std::nullopt},
      {"no started line and a port that never accepts", false, true, "timed out waiting for xray to listen"},
  };
  std::uint16_t server = vpn.add_port(Behaviour::ok());
  auto link = xray::parse_share_link(reality_link(server));
  ASSERT_TRUE(link.ok());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CoreTimings timings = setup.timings;
    // Only the failing case shortens listen_limit, so its timeout arrives after 300 ms.
    if (c.failure) timings.listen_limit = 300ms;
    // use_timings rebuilds the manager each round, so every case starts from a fresh manager with
    // its own limits.
    use_timings(timings);
    // Knobs apply to cores launched from now on, so each case sets them before its launch.
    control({{"skip_started_line", !c.started_line}});

    // Four identical routes, each given its own reserved port, so the race core binds four
    // listening ports.
    std::vector<xray::RaceRoute> routes(4, xray::RaceRoute{*link, false});
    std::vector<std::uint16_t> ports;
    for (std::size_t i = 0; i < routes.size(); ++i) ports.push_back(test::reserve_port());
    auto written = write_xray_config(root.path() / "runtime" / "race", xray::build_race_config(routes, ports));
    ASSERT_TRUE(written.ok());
    test::RefusingPort outside;
    // waited is what the launch polls; ports stays the set the core was configured with, checked
    // below.
    std::vector<std::uint16_t> waited = ports;
    if (c.port_outside_the_configuration) waited.push_back(outside.port());

    auto launched = runtime.block_on(launch_xray(manager, app, *written, waited));
    if (c.failure) {
      ASSERT_FALSE(launched.ok());
      // The message must begin with the fixed prefix, the reason and a period and space; rfind
      // from position 0 returns 0 only when that prefix is there.
      EXPECT_EQ(launched.error().message().rfind("core failed to start: " + *c.failure + ". ", 0), 0u)
          << launched.error().message();
      // A failed launch removes the configuration it was given.
      EXPECT_FALSE(fs::exists(*written));
      continue;
    }
    ASSERT_TRUE(launched.ok()) << launched.error().message();
    for (std::uint16_t port : ports) EXPECT_TRUE(accepts(port)) << port;
    // Stopped before the next case, so its ports and process don't carry into it.
    launched->stop();
  }
}

TEST_F(CoreProcessTest, StartsChecksThroughTheServerAndStops) {
  std::uint16_t server = vpn.add_port(Behaviour::ok());
  auto started = start({reality_link(server)});
  ASSERT_TRUE(started.ok()) << started.error().message();

  // The link's place becomes the server name; the rig serves on loopback, so address and hosts are
  // 127.0.0.1.
  EXPECT_EQ(started->server, "Amsterdam");
  EXPECT_EQ(started->address, "127.0.0.1");
  EXPECT_EQ(started->hosts, std::vector<std::string>{"127.0.0.1"});
  EXPECT_EQ(started->disguise, "www.example.org");
  // A Vision link is labelled with its flow and server port, e.g. port 40001 gives "Vision, port
  // 40001".
  EXPECT_EQ(started->label, "Vision, port " + std::to_string(server));
  EXPECT_FALSE(started->fastest);
  EXPECT_EQ(started->summary.server, "127.0.0.1");
  EXPECT_EQ(started->summary.disguise, "www.example.org");

  // The check went through the core and the server.
  auto handshakes = vpn.handshakes(server);
  ASSERT_FALSE(handshakes.empty());
  // The handshake carries the outbound tag and the link's user id, showing the check passed
  // through the core's proxy outbound.
  EXPECT_EQ(handshakes.front().tag, "proxy");
  EXPECT_EQ(handshakes.front().user, test::kLinkUserId);
  EXPECT_GE(vpn.traffic(server).connectivity_answers, 1u);
  EXPECT_TRUE(manager->latency.get().has_value());

  // The subscription was refreshed through the core and saved.
  ASSERT_EQ(panel.requests().size(), 1u);
  // Exactly one refresh, on the path built from the token, and the saved links equal what the
  // panel served.
  EXPECT_EQ(panel.requests()[0].path, "/sub/" + std::string(kToken) + "/links");
  EXPECT_EQ(credentials->saved_links().value_or({}), panel_links());

  // Its configuration is private; its lines are in the log.
  EXPECT_EQ(test::mode_of(config_path()), 0600u);
  EXPECT_EQ(test::mode_of(config_path().parent_path()), 0700u);
  EXPECT_EQ(started->process.config_path(), config_path());
  EXPECT_TRUE(has_line_containing(manager->recent_lines.snapshot(), "[Warning] core: Xray 26.1.31 started"));
  EXPECT_FALSE(shell.events_named("velmora:log").empty());

  pid_t pid = started->process.pid();
  EXPECT_EQ(running_cores(), std::vector<pid_t>{pid});
  // stop removes the configuration at once, while the process and the exited flag are polled,
  // because the exit is seen asynchronously.
  started->process.stop();
  EXPECT_FALSE(fs::exists(config_path()));
  EXPECT_TRUE(eventually([&] { return process_gone(pid); }));
  EXPECT_TRUE(eventually([&] { return started->process.exited(); }));
  // A stop that was asked for is not an unexpected exit, so nothing is reported.
  EXPECT_TRUE(exits->all().empty());
}

TEST_F(CoreProcessTest, ACoreNobodyStoppedIsStoppedWhenDropped) {
  std::uint16_t server = vpn.add_port(Behaviour::ok());
  pid_t pid = -1;
  {
    auto started = start({reality_link(server)});
    ASSERT_TRUE(started.ok()) << started.error().message();
    pid = started->process.pid();
    // Moving the process out leaves started->process empty, so only moved owns the core; its
    // destructor at the end of the block must stop the core and remove the configuration.
    CoreProcess moved = std::move(started->process);
    EXPECT_FALSE(started->process.running());
  }
  EXPECT_TRUE(eventually([&] { return process_gone(pid); }));
  EXPECT_FALSE(fs::exists(config_path()));
  EXPECT_TRUE(exits->all().empty());
}

TEST_F(CoreProcessTest, TheSessionsCoreEndingOnItsOwnIsReported) {
  struct Case {
    const char* name;
    json knobs;
    int signal;  // sent once the session holds the core
    std::string reason;
  };
  // SIGKILL leaves no exit code, reported as None; in the second case the core's knobs make it
  // exit with code 7 on SIGUSR2, reported as Some(7).
  const Case cases[] = {
      {"killed", nullptr, SIGKILL, "xray exited, code None"},
      {"exits with a code",
       {{"exit_on_signal", {{"signal", "SIGUSR2"}, {"code", 7}}}},
       SIGUSR2,
       "xray exited, code Some(7)"},
  };
  std::uint16_t server = vpn.add_port(Behaviour::ok());
  std::size_t reported = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The first case has null knobs and keeps the core's defaults.
    if (!c.knobs.is_null()) control(c.knobs);
    auto started = start({reality_link(server)});
    ASSERT_TRUE(started.ok()) << started.error().message();
    pid_t pid = started->process.pid();
    // Only a core held by the session is reported, so it is installed before the signal; the
    // returned generation is what the report must carry.
    std::uint64_t generation = install_session(std::move(started->process));
    ::kill(pid, c.signal);
    // Reports accumulate across cases, so the count to wait for grows by one each round and only
    // the newest report is compared.
    auto reports = exits->wait_for(++reported);
    ASSERT_EQ(reports.size(), reported);
    EXPECT_EQ(reports.back(), std::make_pair(generation, c.reason));
    EXPECT_TRUE(eventually([&] { return process_gone(pid); }));
    // Clearing the session and the control variable keeps the next case from inheriting this one's
    // session or knobs.
    clear_session();
    ::unsetenv("VELMORA_STANDIN_CONTROL");
  }
}

TEST_F(CoreProcessTest, NoReportForAStoppedCoreOrOneThatIsNotTheSessions) {
  std::uint16_t server = vpn.add_port(Behaviour::ok());
  auto stopped = start({reality_link(server)});
  ASSERT_TRUE(stopped.ok()) << stopped.error().message();
  // A core stopped on request: its exit must not be reported.
  stopped->process.stop();
  EXPECT_TRUE(eventually([&] { return stopped->process.exited(); }));

  // A later core owns the session; an earlier one, left running elsewhere, then dies.
  auto earlier = start({reality_link(server)});
  ASSERT_TRUE(earlier.ok()) << earlier.error().message();
  pid_t earlier_pid = earlier->process.pid();
  // This core is never installed in a session, so its death by SIGKILL must not be reported
  // either.
  CoreProcess stray = std::move(earlier->process);
  ::kill(earlier_pid, SIGKILL);
  EXPECT_TRUE(eventually([&] { return stray.exited(); }));

  auto owner = start({reality_link(server)});
  ASSERT_TRUE(owner.ok()) << owner.error().message();
  pid_t owner_pid = owner->process.pid();
  // Only this core is the session's, so exactly one report, carrying its generation, is expected.
  std::uint64_t generation = install_session(std::move(owner->process));
  ::kill(owner_pid, SIGKILL);
  auto reports = exits->wait_for(1);
  EXPECT_EQ(reports, (std::vector<std::pair<std::uint64_t, std::string>>{{generation, "xray exited, code None"}}));
}

TEST_F(CoreProcessTest, BalancerOfSeveralRoutes) {
  std::uint16_t a = vpn.add_port(Behaviour::ok()), b = vpn.add_port(Behaviour::ok());
  auto started =
      start({reality_link(a, "Berlin", "chrome", "a.example"), "vless://broken",
             reality_link(b, "Paris (fast)", "chrome", "b.example"), reality_link(b, "Berlin", "chrome", "a.example")});
  ASSERT_TRUE(started.ok()) << started.error().message();
  // The broken link is dropped, leaving three routes; the expected server and disguise list each
  // distinct name once, with the parenthesised suffix gone from Paris.
  EXPECT_EQ(started->label, "Fastest of 3 routes");
  EXPECT_TRUE(started->fastest);
  EXPECT_EQ(started->server, "Berlin, Paris");
  EXPECT_EQ(started->address, "127.0.0.1");
  EXPECT_EQ(started->disguise, "a.example, b.example");
  auto record = launch_record(started->process.pid());
  ASSERT_TRUE(record.has_value());
  // The launched configuration carries a routing balancer tagged fastest.
  EXPECT_EQ((*record)["config"]["routing"]["balancers"][0]["tag"], "fastest");
}

TEST_F(CoreProcessTest, StartsAreSerialised) {
  std::uint16_t server = vpn.add_port(Behaviour::slow(100ms));
  const ConnectionContext ctx = connection_context(manager, app);
  const auto links = xray::parse_share_links({reality_link(server)});
  // Both coroutines are created before either runs, then each is driven from its own thread so
  // they overlap; the slow server keeps the first start busy while the second arrives.
  auto first = start_core(ctx, Prefs{}, kToken, links, xray::PairKind::Single, false);
  auto second = start_core(ctx, Prefs{}, kToken, links, xray::PairKind::Single, false);
  std::optional<Result<StartedCore>> one, two;
  std::thread t1([&] { one.emplace(runtime.block_on(std::move(first))); });
  std::thread t2([&] { two.emplace(runtime.block_on(std::move(second))); });
  t1.join();
  t2.join();
  // The one that came second found the ports held by the first one's checked core: it never
  // launched a core of its own beside it.
  ASSERT_NE(one->ok(), two->ok());
  // Exactly one succeeds; the other, whichever it was, is refused on the socks port, and only one
  // core was ever launched.
  const Result<StartedCore>& refused = one->ok() ? *two : *one;
  EXPECT_EQ(refused.error(), AppError::port_in_use(setup.ports.socks));
  EXPECT_EQ(launch_count(), 1u);
}

TEST_F(CoreProcessTest, APortHeldForAMomentDelaysTheStart) {
  // With manual timers, the port retry waits end only when the test advances the clock.
  auto clock = std::make_shared<runtime::ManualTimers>(runtime.executor());
  CoreTimings timings = setup.timings;
  timings.timers = clock;
  use_timings(timings);
  std::uint16_t server = vpn.add_port(Behaviour::ok());
  // The http port stays held while held's socket lives, so the start must wait for it.
  auto held = port_is_free(setup.ports.http);
  ASSERT_TRUE(held.ok());
  auto started = std::async(std::launch::async, [&] { return start({reality_link(server)}); });
  // Three rounds prove the retry period: one ms short of port_retry the start still sleeps, the
  // last ms wakes it to find the port still held, and no core launches meanwhile.
  for (int retry = 1; retry <= 3; ++retry) {
    SCOPED_TRACE(retry);
    ASSERT_TRUE(clock->wait_for_sleepers(1));
    EXPECT_EQ(launch_count(), 0u);
    clock->advance(timings.port_retry - std::chrono::milliseconds(1));
    EXPECT_EQ(clock->sleepers(), 1u) << "the port was checked again early";
    clock->advance(std::chrono::milliseconds(1));
  }
  ASSERT_TRUE(clock->wait_for_sleepers(1));
  // Releasing the port and then one more retry period lets the next check pass and the start
  // launch exactly one core.
  held->socket.reset();
  clock->advance(timings.port_retry);
  auto result = started.get();
  EXPECT_TRUE(result.ok()) << result.error().message();
  EXPECT_EQ(launch_count(), 1u);
}

TEST_F(CoreProcessTest, MetricsOnlyWhenTheirPortIsFreeOrTroubleshootingAsksForThem) {
  std::uint16_t server = vpn.add_port(Behaviour::ok());
  // With the metrics port held, a normal start leaves metrics and stats out of the configuration
  // instead of failing.
  auto held = port_is_free(setup.ports.metrics);
  ASSERT_TRUE(held.ok());

  auto without = start({reality_link(server)});
  ASSERT_TRUE(without.ok()) << without.error().message();
  auto record = launch_record(without->process.pid());
  ASSERT_TRUE(record.has_value());
  EXPECT_FALSE((*record)["config"].contains("metrics"));
  EXPECT_FALSE((*record)["config"].contains("stats"));
  without->process.stop();

  Prefs troubleshooting;
  troubleshooting.debug = true;
  // With debug on, the same held port makes the start fail with a port-in-use message.
  auto refused = start({reality_link(server)}, xray::PairKind::Single, troubleshooting);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().message(), "port " + std::to_string(setup.ports.metrics) + " is already in use");

  // Once the port is released, a normal start includes metrics listening on loopback at that port.
  held->socket.reset();
  auto with = start({reality_link(server)});
  ASSERT_TRUE(with.ok()) << with.error().message();
  record = launch_record(with->process.pid());
  ASSERT_TRUE(record.has_value());
  EXPECT_EQ((*record)["config"]["metrics"]["listen"], "127.0.0.1:" + std::to_string(setup.ports.metrics));
}

TEST_F(CoreProcessTest, AdListIsHandedToTheCoreOnlyWhenItShips) {
  std::uint16_t server = vpn.add_port(Behaviour::ok());
  Prefs block;
  block.blockAds = true;

  // With no ad list in the resources folder, the launch gets no asset folder, the configuration
  // names no ad list and a log event says so.
  auto without = start({reality_link(server)}, xray::PairKind::Single, block);
  ASSERT_TRUE(without.ok()) << without.error().message();
  auto record = launch_record(without->process.pid());
  ASSERT_TRUE(record.has_value());
  EXPECT_TRUE((*record)["asset"].is_null());
  EXPECT_EQ((*record)["config"].dump().find("ads.dat"), std::string::npos);
  auto logged = shell.events_named("velmora:log");
  EXPECT_TRUE(std::any_of(logged.begin(), logged.end(), [](const auto& e) {
    return e.payload == R"("ad blocker's list is missing from this build; not blocking ads")";
  }));
  without->process.stop();

  // Once the list exists, the resources folder is passed as the asset folder and the configuration
  // refers to the ad category in that list.
  ASSERT_TRUE(write_file_atomic(root.path() / "resources" / "ads.dat", "ads.example\n").ok());
  auto with = start({reality_link(server)}, xray::PairKind::Single, block);
  ASSERT_TRUE(with.ok()) << with.error().message();
  record = launch_record(with->process.pid());
  ASSERT_TRUE(record.has_value());
  EXPECT_EQ((*record)["asset"], (root.path() / "resources").string());
  EXPECT_NE((*record)["config"].dump().find("ext:ads.dat:category-ads-all"), std::string::npos);
}

}  // namespace
}  // namespace velmora

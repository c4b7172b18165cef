/*
 * Integration tests for the core start path: each one drives `start()` from the `CoreProcessTest`
 * fixture against a fake VPN server, fake panel and fake core, then checks the exact error message
 * or kind a failure yields. The cases cover a busy local port, links that cannot form the asked
 * route, the core refusing its configuration or exiting early, a core that never listens, a core
 * that is missing or cannot run, failed traffic checks, a panel refusing the device, and a failed
 * subscription refresh. `control()` sets how the fake core behaves before a start, and most
 * failing cases also check that the config file is gone afterwards.
 */
#include <future>
#include <thread>

#include "connection/local_ports.hpp"
#include "connection/xray_launch.hpp"
#include "core_process_fixture.hpp"
#include "runtime/manual_timers.hpp"
#include "util/atomic_file.hpp"

namespace velmora {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::Behaviour;

// Counts the handshakes aimed at the check host on port 443, which are the connectivity checks a
// start sends through the server.
std::size_t checks_seen(const test::FakeVpnServer& vpn) {
  auto handshakes = vpn.handshakes();
  return std::count_if(handshakes.begin(), handshakes.end(),
                       [](const test::Handshake& h) { return h.destination == std::string(kCheckHost) + ":443"; });
}

// What the fake core prints on startup; failure messages quote it as the core's latest output.
const std::string kBanner =
    "Xray 26.1.31 (Xray, Penetrates Everything.) Custom (go1.22 linux/amd64) | A unified platform for anti-censorship.";

TEST_F(CoreProcessTest, ABusyLocalPortFailsBeforeAnyLaunch) {
  std::uint16_t server = vpn.add_port(Behaviour::ok());
  for (std::uint16_t port : {setup.ports.socks, setup.ports.http, setup.ports.app}) {
    // `held` stays alive through the `start` call below, and that start must report this very port
    // as in use.
    auto held = port_is_free(port);
    ASSERT_TRUE(held.ok());
    auto started = start({reality_link(server)});
    ASSERT_FALSE(started.ok());
    EXPECT_EQ(started.error().message(), "port " + std::to_string(port) + " is already in use");
  }
  // Every port failure comes before any core process or config file exists.
  EXPECT_EQ(launch_count(), 0u);
  EXPECT_FALSE(fs::exists(config_path()));
}

TEST_F(CoreProcessTest, LinksThatCannotMakeARouteFailBeforeAnyLaunch) {
  std::uint16_t server = vpn.add_port(Behaviour::ok());
  struct Case {
    std::vector<std::string> links;
    xray::PairKind pair;
    ErrorKind kind;
  };
  // An empty list has no VLESS link at all; one good link cannot make a hybrid pair; three good
  // links plus a broken one still make no chain.
  const Case cases[] = {
      {{}, xray::PairKind::Single, ErrorKind::NoVlessLink},
      {{reality_link(server)}, xray::PairKind::Hybrid, ErrorKind::NoRouteOfKind},
      {{reality_link(server), "vless://broken", reality_link(server), reality_link(server)},
       xray::PairKind::Chain,
       ErrorKind::NoRouteOfKind},
  };
  for (const auto& c : cases) {
    auto started = start(c.links, c.pair);
    ASSERT_FALSE(started.ok());
    EXPECT_EQ(started.error().kind(), c.kind) << started.error().debug();
  }
  EXPECT_EQ(launch_count(), 0u);
}

TEST_F(CoreProcessTest, TheCoreRefusingItsConfiguration) {
  std::uint16_t server = vpn.add_port(Behaviour::ok());
  auto started = start({reality_link(server, "Amsterdam", "bogus")});
  ASSERT_FALSE(started.ok());
  // The message joins the startup failure, the banner and the core's own config error with " | ".
  EXPECT_EQ(started.error().message(), "core failed to start: xray exited during startup. " + kBanner +
                                           " | Failed to start: main: failed to load config files: [" +
                                           config_path().string() +
                                           "] > infra/conf: REALITY: unknown \"fingerprint\": bogus");
  EXPECT_FALSE(fs::exists(config_path()));
  // The core failed during startup, so no exit is handed to `exits`.
  EXPECT_TRUE(exits->all().empty());
}

TEST_F(CoreProcessTest, EveryLineBeforeAnEarlyExitIsShown) {
  std::uint16_t server = vpn.add_port(Behaviour::ok());
  json lines = json::array();
  for (int i = 1; i <= 10; ++i) lines.push_back("line " + std::to_string(i));
  control({{"start_fail", {{"code", 23}, {"lines", lines}}}});
  auto started = start({reality_link(server)});
  ASSERT_FALSE(started.ok());
  EXPECT_EQ(started.error().message(),
            "core failed to start: xray exited during startup. line 3 | line 4 | line 5 | line 6 | line 7 | line 8 | "
            "line 9 | line 10");
}

TEST_F(CoreProcessTest, ACoreThatNeverListens) {
  // On a manual clock the listen limit passes only when the test advances it.
  auto clock = std::make_shared<runtime::ManualTimers>(runtime.executor());
  CoreTimings timings = setup.timings;
  timings.timers = clock;
  use_timings(timings);
  std::uint16_t server = vpn.add_port(Behaviour::ok());
  control({{"never_listen", true}});
  // `start` blocks until the limit passes, so it runs on its own thread while this one moves the
  // clock.
  auto started = std::async(std::launch::async, [&] { return start({reality_link(server)}); });
  // Everything the core says comes before the limit passes.
  ASSERT_TRUE(eventually([&] { return recent_core_lines(manager->recent_lines, 8) == kBanner; }));
  clock->advance(timings.listen_limit);
  auto failed = started.get();
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().message(), "core failed to start: timed out waiting for xray to listen. " + kBanner);
  EXPECT_FALSE(fs::exists(config_path()));
}

// A core that cannot be run says why, and its configuration (the route's links and user id) goes.
TEST_F(CoreProcessTest, ACoreThatCannotBeRun) {
  struct Case {
    const char* name;
    const char* program;  // what lies where the core should be; null: nothing
    std::string message;
  };
  const fs::path core = root.path() / "bin" / "xray";
  const Case cases[] = {
      {"missing", nullptr, "core failed to start: xray is missing (looked for " + core.string() + ")"},
      {"not runnable", "#!/nonexistent/interpreter\n", "core failed to start: No such file or directory (os error 2)"},
  };
  std::uint16_t server = vpn.add_port(Behaviour::ok());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Cleared on every case, so the "missing" case finds nothing where the core should be.
    fs::remove(core);
    if (c.program) {
      ASSERT_TRUE(write_file_atomic(core, c.program).ok());
      // Making the file executable means the failure comes from its interpreter line, which does
      // not exist (os error 2).
      fs::permissions(core, fs::perms::owner_all);
    }
    auto started = start({reality_link(server)});
    ASSERT_FALSE(started.ok());
    EXPECT_EQ(started.error().message(), c.message);
    EXPECT_FALSE(fs::exists(config_path()));
  }
  EXPECT_EQ(launch_count(), 0u);
}

TEST_F(CoreProcessTest, TrafficThatDoesNotCrossTheServer) {
  CoreTimings timings = setup.timings;
  // A one-second probe limit keeps the blackhole case short.
  timings.probe_limit = 1s;
  use_timings(timings);
  struct Case {
    Behaviour behaviour;
    std::string failure;
  };
  const Case cases[] = {
      {Behaviour::refuse(), "couldn't reach the internet through the server"},
      {Behaviour::reject(), "couldn't reach the internet through the server"},
      {Behaviour::answer_status(503), "the server answered 503"},
      {Behaviour::blackhole(), "the server didn't respond in time"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.failure);
    std::uint16_t server = vpn.add_port(c.behaviour);
    auto started = start({reality_link(server)});
    ASSERT_FALSE(started.ok());
    std::string prefix = "core failed to start: " + c.failure + ". ";
    const std::string& message = started.error().message();
    ASSERT_EQ(message.rfind(prefix, 0), 0u) << message;
    // Then the core's last four lines.
    std::string lines = message.substr(prefix.size());
    EXPECT_FALSE(lines.empty());
    // At most three separators means at most four lines.
    EXPECT_LE(std::count(lines.begin(), lines.end(), '|'), 3);
    EXPECT_FALSE(fs::exists(config_path()));
    // A failed check must also stop the core that was already running.
    EXPECT_TRUE(eventually([&] { return running_cores().empty(); }));
  }
}

TEST_F(CoreProcessTest, TheBalancerIsCheckedAgainBeforeItFailsASingleRouteIsNot) {
  std::uint16_t server = vpn.add_port(Behaviour::reject());
  auto single = start({reality_link(server)});
  ASSERT_FALSE(single.ok());
  // A single route is checked exactly once before it fails.
  EXPECT_EQ(checks_seen(vpn), 1u);

  vpn.clear_records();
  std::uint16_t other = vpn.add_port(Behaviour::reject());
  auto fastest = start({reality_link(server), reality_link(other)});
  ASSERT_FALSE(fastest.ok());
  EXPECT_EQ(
      fastest.error().message().rfind("core failed to start: couldn't reach the internet through the server. ", 0), 0u);
  // Five checks (and the balancer's own first pings), against one for a single route.
  EXPECT_GE(checks_seen(vpn), 5u);
  // A start that fails its checks never reaches the panel.
  EXPECT_TRUE(panel.requests().empty());
}

TEST_F(CoreProcessTest, ThePanelRefusingTheDeviceStopsTheCore) {
  std::uint16_t server = vpn.add_port(Behaviour::ok());
  panel.on("/sub/" + std::string(kToken) + "/links", test::PanelReply::status_only(403, "Device limit reached"));
  auto started = start({reality_link(server)});
  ASSERT_FALSE(started.ok());
  EXPECT_EQ(started.error(), AppError::device_limit());
  // The 403 is final: the links request is not repeated.
  EXPECT_EQ(panel.requests().size(), 1u);
  EXPECT_FALSE(fs::exists(config_path()));
}

TEST_F(CoreProcessTest, AFailedSubscriptionRefreshIsTriedOnceMoreAndDoesNotFailTheStart) {
  std::uint16_t server = vpn.add_port(Behaviour::ok());
  panel.on("/sub/" + std::string(kToken) + "/links", test::PanelReply::status_only(502));
  auto started = start({reality_link(server)});
  ASSERT_TRUE(started.ok()) << started.error().message();
  // The 502 is retried once (two requests), and the start still succeeds.
  EXPECT_EQ(panel.requests().size(), 2u);
  // After both refreshes fail, the saved links are not replaced by the panel's.
  EXPECT_NE(credentials->saved_links().value_or({}), panel_links());
}

}  // namespace
}  // namespace velmora

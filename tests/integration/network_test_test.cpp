#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <future>

#include "account/access_key.hpp"
#include "connection/core_manager.hpp"
#include "connection/services.hpp"
#include "connection/local_ports.hpp"
#include "diagnostics/nettest/test_setup.hpp"
#include "integration/connect_fixture.hpp"
#include "log/debug_state.hpp"
#include "settings/settings.hpp"
#include "support/fake_way_in.hpp"
#include "support/limit_clock.hpp"
#include "support/screen_replies.hpp"
#include "support/static_resolver.hpp"
#include "support/temp_dir.hpp"

namespace velmora {
namespace {
using namespace std::chrono_literals;
using test::WayInScript;
using ::testing::IsEmpty;

constexpr const char* kTestToken = "nettest-token-5b1e0c";

// The client with the network test pointed at loopback: the service's probe endpoint on the fake
// panel, three reference sites, way-in servers per script, and a test account made of their links.
// The limits run on `limits`, where none runs out by itself: a measurement that must pass is never cut
// short on a loaded machine, and a test runs out a limit that must end once the work it waits out has
// begun. The kinds a test runs out have lengths of their own, by which the clock tells them apart.
class NetworkTestCommand : public ConnectTest {
 protected:
  static constexpr std::chrono::milliseconds kSlotWait{60001};
  static constexpr std::chrono::milliseconds kServerProbe{60002};
  static constexpr std::chrono::milliseconds kDataRequest{60003};

  test::FakePanel site;
  std::vector<std::unique_ptr<test::FakeWayIn>> ways;
  nettest::NetTestSetup setup;
  std::shared_ptr<test::LimitClock> limits;

  void SetUp() override {
    ConnectTest::SetUp();
    site.otherwise(test::PanelReply{.status = 200, .headers = {{"Date", "Mon, 14 Dec 2026 12:00:00 GMT"}}});
    probe_answers(R"({"state":"ok","extra":1})");
    setup.sites = {
        {"big website", site.url("/")}, {"cloudflare", site.url("/")}, {"other digitalocean", site.url("/")}};
    setup.ipv6_target = "[::1]:" + std::to_string(refused.port());
    setup.resolver = std::make_shared<test::StaticResolver>(std::map<std::string, std::string>{});
    setup.link_scan = [] { return nettest::LinkScan{"ethernet", {}}; };
    setup.proxy_reading = [] { return std::optional<nettest::ProxyReading>(); };
    setup.ca_file = test::TestCa::shared().ca_file().string();
    // The service probe's limit keeps real time: the probe always answers, so it never runs out.
    setup.limits.service_probe = std::chrono::minutes(1);
    setup.limits.slot_wait = kSlotWait;
    setup.limits.server_probe = kServerProbe;
    setup.limits.data_request = kDataRequest;
    setup.limits.reference_fetch = std::chrono::minutes(1);
    setup.limits.port_80 = std::chrono::minutes(1);
    setup.limits.ipv6 = std::chrono::minutes(1);
    setup.limits.link_scan = std::chrono::minutes(1);
    setup.limits.retry_pause = 10ms;
  }

  void TearDown() override {
    // The measurements a stopped test left behind end while the client's tasks can still run.
    if (limits) limits->close();
    ConnectTest::TearDown();
  }

  void probe_answers(const std::string& body, unsigned status = 200) {
    panel.on("/api/probe", test::PanelReply{.status = status, .body = body});
  }

  std::uint16_t way(WayInScript script) {
    ways.push_back(std::make_unique<test::FakeWayIn>(script, vpn));
    return ways.back()->port();
  }

  void start_with(const std::vector<std::string>& links) {
    setup.fallback_key = account::encode_access_key(kTestToken, links);
    ClientOptions o = road_options();
    o.setup.endpoints.api_origin = "https://127.0.0.1:" + std::to_string(panel.port());
    start_client_with(std::move(o));
    limits = std::make_shared<test::LimitClock>(app().runtime().executor());
    setup.timers = limits;
    app().manage(std::make_shared<nettest::NetTestSetup>(setup));
  }

  // Once `started` limits of `length` have begun and `waiting` of them are left, which are then the
  // ones that cannot end by themselves, runs those out. When that never comes it runs them out all
  // the same, so that the failing test ends.
  void run_out_when(std::chrono::milliseconds length, std::size_t started, std::size_t waiting) {
    const bool reached =
        test::eventually([&] { return limits->started(length) == started && limits->waiting(length) == waiting; });
    EXPECT_TRUE(reached) << length.count() << ": " << limits->started(length) << " begun, " << limits->waiting(length)
                         << " waiting";
    limits->run_out(length);
  }

  std::future<shell::CommandAnswer> network_test_in_background() {
    return std::async(std::launch::async, [&] { return shell.invoke("network_test"); });
  }

  std::string report() {
    auto last = app().state<LastNetworkTest>();
    std::lock_guard lock(last->mutex);
    return last->report_text.value_or("");
  }

  test::RefusingPort refused;
};

TEST_F(NetworkTestCommand, EveryFailureKindOfAWayInReachesItsRoute) {
  const std::uint16_t pass = way(WayInScript::Pass);
  start_with({reality(way(WayInScript::Refuse), "Refuse"), reality(way(WayInScript::Blackhole), "Blackhole"),
              reality(way(WayInScript::Reset), "Reset"), reality(way(WayInScript::TlsNoData), "Quiet"),
              reality(pass, "Pass"), hysteria(way(WayInScript::Refuse), "Udp")});
  auto testing = network_test_in_background();
  // Only the silent server never answers: its probe, and its plain and split routes, wait for their
  // limits once every other server and route is done.
  run_out_when(kServerProbe, 6, 1);
  run_out_when(kDataRequest, 11, 2);
  const shell::CommandAnswer answer = testing.get();
  ASSERT_TRUE(answer.ok) << answer.error;
  const json result = json::parse(answer.json);
  ASSERT_EQ(result["routes"].size(), 11u);
  struct Expected {
    const char* stage;
    json kind;
  };
  // The quiet server answers HTTPS yet carries nothing: a time-out whatever the core made of it. The
  // Hysteria server is probed over TCP like the others.
  const Expected plain[] = {{"no_tcp", "refused"},  {"no_tcp", "timeout"}, {"no_tls", "reset"},
                            {"no_data", "timeout"}, {"passed", nullptr},   {"no_tcp", "refused"}};
  for (std::size_t i = 0; i < 6; ++i) {
    const json& route = result["routes"][i];
    EXPECT_EQ(route["route_index"], i);
    EXPECT_EQ(route["split"], false);
    EXPECT_EQ(route["stage"], std::string(plain[i].stage)) << route.dump();
    EXPECT_EQ(route["kind"], plain[i].kind) << route.dump();
  }
  EXPECT_EQ(result["routes"][10]["route_index"], 4);
  EXPECT_EQ(result["routes"][10]["split"], true);
  EXPECT_EQ(result["routes"][10]["stage"], "passed");
  EXPECT_EQ(result["outcome"], "works");
  EXPECT_EQ(result["probe"], "ok");
  EXPECT_EQ(result["checks"].size(), 4u);
  EXPECT_EQ(result["env"]["clock_offset_s"].is_number(), true);
  EXPECT_TRUE(logged("testing this network: 6 routes, plain and split hello"));
  EXPECT_TRUE(logged("network test: Works"));
  EXPECT_FALSE(report().empty());
  EXPECT_TRUE(running_cores().empty());
  EXPECT_FALSE(std::filesystem::exists(services(app()).manager->runtime_dir() / "netcheck" / "config.json"));
}

TEST_F(NetworkTestCommand, EachVerdict) {
  struct Case {
    std::vector<WayInScript> scripts;
    bool cdn_passes;
    std::string probe_body;
    unsigned probe_status;
    std::string outcome;
  };
  // An answer past 64 KiB is not read, whatever it says.
  const std::string oversized = R"({"state":"ok","pad":")" + std::string(64 * 1024, 'x') + R"("})";
  const Case cases[] = {
      {{WayInScript::Refuse}, true, R"({"state":"ok"})", 200, "cdn_only"},
      {{WayInScript::Refuse}, false, R"({"state":"ok"})", 200, "blocked"},
      {{WayInScript::Refuse}, false, R"({"state":"off"})", 200, "busy"},
      {{WayInScript::Refuse}, false, R"({"state":"ok"})", 503, "uncertain"},
      {{WayInScript::Refuse}, false, oversized, 200, "uncertain"},
  };
  const std::uint16_t refusing = way(WayInScript::Refuse);
  const std::uint16_t cdn_port = way(WayInScript::Pass);
  start_with({reality(refusing, "A"), cdn(cdn_port, "C")});
  for (const Case& c : cases) {
    auto changed = setup;
    changed.fallback_key =
        account::encode_access_key(kTestToken, {reality(refusing, "A"), cdn(c.cdn_passes ? cdn_port : refusing, "C")});
    *app().state<nettest::NetTestSetup>() = changed;
    probe_answers(c.probe_body, c.probe_status);
    EXPECT_EQ(call("network_test")["outcome"], c.outcome) << c.outcome;
  }
}

TEST_F(NetworkTestCommand, ACoreThatCannotStartFailsTheTestAndKeepsTheLastReport) {
  start_with({reality(way(WayInScript::Pass), "A")});
  EXPECT_EQ(call("network_test")["outcome"], "works");
  const std::string before = report();
  ASSERT_FALSE(before.empty());

  control({{"match", "netcheck"}, {"start_fail", {{"code", 23}, {"lines", {"failed to listen on 127.0.0.1"}}}}});
  const std::string error = call_error("network_test");
  EXPECT_NE(error.find("xray exited during startup"), std::string::npos) << error;
  EXPECT_NE(error.find("failed to listen on 127.0.0.1"), std::string::npos) << error;
  EXPECT_EQ(report(), before);
  EXPECT_TRUE(running_cores().empty());
}

TEST_F(NetworkTestCommand, TheReportHidesTheKeyAndForeignAddresses) {
  control({{"match", "netcheck"}, {"extra_lines", {"dns: asking 203.0.113.77:53 for " + std::string(kTestToken)}}});
  start_with({reality(way(WayInScript::Pass), "A")});
  call("network_test");
  const std::string text = report();
  EXPECT_EQ(text.find("203.0.113.77"), std::string::npos) << text;
  EXPECT_EQ(text.find(kTestToken), std::string::npos) << text;
  EXPECT_NE(text.find("dns: asking [ip] for [key]"), std::string::npos) << text;
}

TEST_F(NetworkTestCommand, WaysListEachServerOnceAndABadSettingsKeyIsNotReplaced) {
  start_with({hysteria(way(WayInScript::Pass), "H"), "not a link", reality(way(WayInScript::Pass), "V")});
  auto set_probe_key = [&](const std::string& key) {
    ASSERT_TRUE(app().state<Settings>()->update([&](Prefs& p) { p.probeKey = key; }).ok());
  };
  // A blank key from the service is no key: the built-in one is used.
  set_probe_key(" \t ");
  const json listed = call("network_test_ways");
  EXPECT_EQ(listed, json::parse(R"([{"route":"Hysteria, port )" + std::to_string(ways[0]->port()) +
                                R"(","route_index":0},{"route":"TCP, port )" + std::to_string(ways[1]->port()) +
                                R"(","route_index":1}])"));
  // The screen tests' fake bridge answers in this shape.
  EXPECT_THAT(test::screen_reply_differences("network_test_ways", listed), IsEmpty());
  ASSERT_EQ(call("network_test")["routes"].size(), 3u);
  EXPECT_TRUE(logged("testing this network: 3 routes, plain and split hello"));

  // A key from the service that does not decode, or carries no links, is not passed over for the
  // built-in one, and the test logs nothing.
  for (const std::string& key : {std::string("vo1.not-a-key"), account::encode_access_key(kTestToken, {})}) {
    set_probe_key(key);
    EXPECT_EQ(call_error("network_test_ways"), "internal: network test not available") << key;
    EXPECT_EQ(call_error("network_test"), "internal: network test not available") << key;
  }
  const std::vector<std::string> lines = log_lines();
  for (const std::string& line : lines) EXPECT_EQ(line.find("built-in"), std::string::npos) << line;
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                          [](const std::string& l) { return l.starts_with("testing this network: "); }),
            1);
}

TEST_F(NetworkTestCommand, WithoutAKeyTheTestIsNotAvailable) {
  start_with({});
  setup.fallback_key = "";
  *app().state<nettest::NetTestSetup>() = setup;
  EXPECT_EQ(call_error("network_test_ways"), "internal: network test not available");
  EXPECT_EQ(call_error("network_test"), "internal: network test not available");
}

TEST_F(NetworkTestCommand, ASlotHeldTooLongOrALiveSessionIsBusy) {
  start_with({reality(way(WayInScript::Pass), "A")});
  auto manager = services(app()).manager;
  {
    auto held = manager->session.try_lock();
    ASSERT_TRUE(held.has_value());
    auto testing = network_test_in_background();
    run_out_when(kSlotWait, 1, 1);
    EXPECT_EQ(testing.get().error, "already connected or connecting");
  }
  manager->set_status(app(), Connecting{});
  EXPECT_EQ(call_error("network_test"), "already connected or connecting");
  manager->set_status(app(), ErrorStatus{"earlier failure"});
  EXPECT_EQ(call("network_test")["outcome"], "works");
}

TEST_F(NetworkTestCommand, APortTakenBeforeTheCoreBindsItFailsTheTestWithTheCoresError) {
  start_with({reality(way(WayInScript::Pass), "A"), reality(way(WayInScript::Pass), "B")});
  EXPECT_EQ(call("network_test")["outcome"], "works");
  const std::string before = report();

  // The core waits for the go file before binding; meanwhile another program takes the first port of
  // its configuration. No route was tried, so none is reported as tried and failed.
  test::TempDir folder;
  const std::filesystem::path go = folder.path() / "go";
  control({{"match", "netcheck"}, {"listen_after_file", go.string()}});
  const std::filesystem::path config = services(app()).manager->runtime_dir() / "netcheck" / "config.json";
  std::optional<BoundPort> taken;
  std::thread squatter([&] {
    json written;
    const bool found = test::eventually([&] {
      std::ifstream in(config);
      written = json::parse(in, nullptr, false);
      return !written.is_discarded();
    });
    if (found) {
      auto bound = port_is_free(written["inbounds"][0]["port"].get<std::uint16_t>());
      if (bound) taken.emplace(std::move(*bound));
    }
    std::ofstream(go) << "go\n";
  });
  const std::string error = call_error("network_test");
  squatter.join();
  ASSERT_TRUE(taken.has_value());
  EXPECT_TRUE(error.starts_with("core failed to start: xray exited during startup. ")) << error;
  EXPECT_NE(error.find("failed to listen TCP on " + std::to_string(taken->port)), std::string::npos) << error;
  EXPECT_EQ(launches().size(), 2u) << "the core was started again";
  EXPECT_EQ(report(), before);
  EXPECT_TRUE(running_cores().empty());
  EXPECT_FALSE(std::filesystem::exists(config));
}

// Ways in that never answer and limits that are never run out: only the stop ends such a test.
TEST_F(NetworkTestCommand, StoppingATestEndsItsCoreAndTheNextTestRuns) {
  start_with({reality(way(WayInScript::Blackhole), "A"), reality(way(WayInScript::Blackhole), "B")});
  // Lengths of their own: the probes that the stopped test leaves waiting are not the next test's.
  auto endless = setup;
  endless.limits.server_probe = std::chrono::hours(1);
  endless.limits.data_request = std::chrono::hours(1);
  *app().state<nettest::NetTestSetup>() = endless;
  EXPECT_EQ(call("network_test_cancel"), false);

  auto testing = std::async(std::launch::async, [&] { return shell.invoke("network_test"); });
  ASSERT_TRUE(test::eventually([&] { return !running_cores().empty() && !launches().empty(); }));
  const json launched = launches().back();
  std::vector<std::uint16_t> inbound_ports;
  for (const json& inbound : launched["config"]["inbounds"]) inbound_ports.push_back(inbound["port"]);
  EXPECT_EQ(inbound_ports.size(), 4u);
  EXPECT_EQ(call("network_test_cancel"), true);
  const shell::CommandAnswer answer = testing.get();
  EXPECT_EQ(answer.error, "internal: network test cancelled");
  EXPECT_TRUE(running_cores().empty());
  for (std::uint16_t port : inbound_ports) EXPECT_TRUE(port_is_free(port).ok()) << port;
  EXPECT_FALSE(std::filesystem::exists(services(app()).manager->runtime_dir() / "netcheck" / "config.json"));
  EXPECT_TRUE(logged("network test cancelled"));
  EXPECT_EQ(report(), "");
  EXPECT_EQ(call("network_test_cancel"), false);

  *app().state<nettest::NetTestSetup>() = setup;
  auto next = network_test_in_background();
  run_out_when(kServerProbe, 2, 2);
  run_out_when(kDataRequest, 4, 4);
  const shell::CommandAnswer blocked = next.get();
  ASSERT_TRUE(blocked.ok) << blocked.error;
  EXPECT_EQ(json::parse(blocked.json)["outcome"], "blocked");
  EXPECT_FALSE(report().empty());
}

TEST_F(NetworkTestCommand, StoppingATestThatWaitsForTheSlot) {
  start_with({reality(way(WayInScript::Pass), "A")});
  auto held = services(app()).manager->session.try_lock();
  ASSERT_TRUE(held.has_value());
  auto testing = std::async(std::launch::async, [&] { return shell.invoke("network_test"); });
  // A stop asked for before the test has begun stops nothing, so it is asked for until one lands.
  ASSERT_TRUE(test::eventually([&] { return call("network_test_cancel") == true; }));
  EXPECT_EQ(testing.get().error, "internal: network test cancelled");
  EXPECT_TRUE(launches().empty());
}

}  // namespace
}  // namespace velmora

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>

#include "diagnostics/nettest/reference_checks.hpp"
#include "diagnostics/nettest/server_probe.hpp"
#include "diagnostics/nettest/survey.hpp"
#include "runtime/runtime.hpp"
#include "support/eventually.hpp"
#include "support/fake_way_in.hpp"
#include "support/limit_clock.hpp"
#include "support/ports.hpp"
#include "support/static_resolver.hpp"
#include "support/test_links.hpp"

namespace velmora::nettest {
namespace {
using namespace std::chrono_literals;
using test::WayInScript;

xray::ShareLink reality(const std::string& host, std::uint16_t port) {
  auto link = xray::parse_share_link(test::reality_link(port, "A", {.host = host}));
  EXPECT_TRUE(link.ok());
  return *link;
}

// The limits run on a clock where none runs out by itself: what must pass is never cut short on a
// loaded machine, and a test runs out a limit that must end once the probe waits for it alone.
class NetworkProbes : public ::testing::Test {
 protected:
  runtime::Runtime runtime{2, 2};
  std::shared_ptr<test::LimitClock> limits = std::make_shared<test::LimitClock>(runtime.executor());
  test::FakeVpnServer vpn;
  NetTestSetup setup;

  void SetUp() override {
    setup.resolver =
        std::make_shared<test::StaticResolver>(std::map<std::string, std::string>{{"way.test", "127.0.0.1"}});
    setup.timers = limits;
    setup.limits.retry_pause = 10ms;
  }

  DirectProbe probe(const xray::ShareLink& link) {
    return runtime.block_on(server_direct_probe(runtime, *limits, setup.resolver, link, 3, setup.limits)).probe;
  }

  // A probe of a server that never finishes it: its limit is run out once `reached` holds and the
  // probe waits for the limit alone.
  DirectProbe probe_running_out(const xray::ShareLink& link, const std::function<bool()>& reached) {
    auto probing = std::async(std::launch::async, [&] { return probe(link); });
    const std::size_t earlier = limits->started(setup.limits.server_probe) - limits->waiting(setup.limits.server_probe);
    run_out_when(setup.limits.server_probe, earlier + 1, reached);
    return probing.get();
  }

  // Once `started` limits of `length` have begun, one of them waits and `reached` holds, runs it out;
  // when that never comes, runs it out all the same, so that the failing test ends.
  void run_out_when(std::chrono::milliseconds length, std::size_t started, const std::function<bool()>& reached) {
    const bool ready = test::eventually(
        [&] { return limits->started(length) == started && limits->waiting(length) == 1 && reached(); });
    EXPECT_TRUE(ready) << limits->started(length) << " begun, " << limits->waiting(length) << " waiting";
    limits->run_out(length);
  }
};

TEST_F(NetworkProbes, EachWayInBehaviourGivesItsStageAndKind) {
  struct Case {
    WayInScript script;
    Stage stage;
    std::optional<FailKind> kind;
  };
  const Case cases[] = {
      {WayInScript::Pass, Stage::NoData, std::nullopt},       {WayInScript::TlsNoData, Stage::NoData, std::nullopt},
      {WayInScript::Refuse, Stage::NoTcp, FailKind::Refused}, {WayInScript::Blackhole, Stage::NoTcp, FailKind::Timeout},
      {WayInScript::Reset, Stage::NoTls, FailKind::Reset},
  };
  for (const Case& c : cases) {
    test::FakeWayIn way(c.script, vpn);
    // The silent server by its address: a limit run out during the lookup would read as a refusal.
    const xray::ShareLink link = reality(c.kind == FailKind::Timeout ? "127.0.0.1" : "way.test", way.port());
    const DirectProbe result = c.kind == FailKind::Timeout ? probe_running_out(link, [] { return true; }) : probe(link);
    EXPECT_EQ(result.stage, c.stage) << static_cast<int>(c.script);
    EXPECT_EQ(result.kind, c.kind) << static_cast<int>(c.script);
  }
}

TEST_F(NetworkProbes, AServerThatAcceptsButNeverSpeaksTlsTimesOutAfterTcp) {
  // The limit runs out only once the TLS hello arrived: the HTTPS connection was made by then. The
  // probe's TCP step before it connects and closes without a byte.
  std::atomic<int> hellos{0};
  test::TcpServer silent([&](test::TcpConnection& connection) {
    char first = 0;
    if (connection.read_some(&first, 1) == 1) ++hellos;
    connection.drain();
  });
  const DirectProbe result = probe_running_out(reality("127.0.0.1", silent.port()), [&] { return hellos == 1; });
  EXPECT_EQ(result.stage, Stage::NoTls);
  EXPECT_EQ(result.kind, FailKind::Timeout);
}

TEST_F(NetworkProbes, ANameThatDoesNotResolveIsRefusedAndHysteriaIsProbedOverTcp) {
  EXPECT_EQ(probe(reality("nowhere.test", 443)).kind, FailKind::Refused);
  EXPECT_EQ(probe(reality("nowhere.test", 443)).stage, Stage::NoTcp);
  test::RefusingPort closed;
  test::FakeWayIn open(WayInScript::Pass, vpn);
  for (auto [port, stage, kind] : {std::tuple{closed.port(), Stage::NoTcp, std::optional(FailKind::Refused)},
                                   std::tuple{open.port(), Stage::NoData, std::optional<FailKind>()}}) {
    auto hysteria = xray::parse_share_link("hy2://auth@way.test:" + std::to_string(port) +
                                           "?sni=hy.example&pinSHA256=" + std::string(64, 'a') + "#H");
    ASSERT_TRUE(hysteria.ok());
    const DirectProbe result = probe(*hysteria);
    EXPECT_EQ(result.stage, stage) << port;
    EXPECT_EQ(result.kind, kind) << port;
  }
}

TEST_F(NetworkProbes, ReferenceChecksTakeTheClockFromTheFirstDateThatParses) {
  test::FakePanel no_date, bad_date, dated;
  no_date.otherwise(test::PanelReply::status_only(500));
  bad_date.otherwise(test::PanelReply{.status = 404, .headers = {{"Date", "Sun, 06-Nov-94 08:49:37 GMT"}}});
  const auto now =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch());
  const std::time_t ahead = static_cast<std::time_t>(now.count() + 90000);
  char date[64];
  std::strftime(date, sizeof date, "%a, %d %b %Y %H:%M:%S GMT", std::gmtime(&ahead));
  dated.otherwise(
      test::PanelReply{.status = 301, .headers = {{"Date", date}, {"Location", "https://elsewhere.test/"}}});
  setup.sites = {
      {"big website", no_date.url("/")}, {"cloudflare", bad_date.url("/")}, {"other digitalocean", dated.url("/")}};
  test::RefusingPort port_80_refused;

  const ReferenceChecks checks = runtime.block_on(run_reference_checks(runtime, setup, "127.0.0.1"));
  ASSERT_EQ(checks.checks.size(), 4u);
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(checks.checks[i].ok) << checks.checks[i].name;
  EXPECT_EQ(checks.checks[3].name, "our server port 80");
  ASSERT_TRUE(checks.clock_offset_s.has_value());
  EXPECT_GE(*checks.clock_offset_s, 89990);
  EXPECT_LE(*checks.clock_offset_s, 90010);
}

TEST_F(NetworkProbes, AReferenceSiteGetsASecondChanceAndANameThatDoesNotResolveTimesOut) {
  test::FakePanel flaky;
  std::atomic<int> asked{0};
  flaky.otherwise(test::PanelReply::status_only(204));
  flaky.on("/", [&](const test::RecordedRequest&) {
    return ++asked == 1 ? test::PanelReply{.raw = std::string()} : test::PanelReply::status_only(204);
  });
  const ReferenceAnswer second = runtime.block_on(probe_reference_site(runtime, setup, {"cloudflare", flaky.url("/")}));
  EXPECT_TRUE(second.check.ok);
  EXPECT_EQ(asked.load(), 2);

  const ReferenceAnswer unresolved =
      runtime.block_on(probe_reference_site(runtime, setup, {"big website", "https://nowhere.test/"}));
  EXPECT_FALSE(unresolved.check.ok);
  EXPECT_EQ(unresolved.check.kind, FailKind::Timeout);
}

TEST_F(NetworkProbes, WithoutAServerPort80IsNotChecked) {
  setup.sites = {{"big website", "https://nowhere.test/"},
                 {"cloudflare", "https://nowhere.test/"},
                 {"other digitalocean", "https://nowhere.test/"}};
  const ReferenceChecks checks = runtime.block_on(run_reference_checks(runtime, setup, ""));
  EXPECT_EQ(checks.checks.size(), 3u);
  EXPECT_EQ(checks.clock_offset_s, std::nullopt);
}

TEST_F(NetworkProbes, TheSurveyReadsIpv6TheScanAndTheProxy) {
  setup.ipv6_target = "[::1]:" + std::to_string(test::RefusingPort().port());
  setup.link_scan = [] { return LinkScan{"wifi", {"WireGuard Tunnel wg0", "Ethernet", "WireGuard Tunnel wg1"}}; };
  setup.proxy_reading = [] { return std::optional<ProxyReading>(ProxyReading{true, "127.0.0.1:2081"}); };
  Survey survey = runtime.block_on(survey_environment(runtime, setup, "127.0.0.1:2081"));
  EXPECT_FALSE(survey.ipv6);
  EXPECT_EQ(survey.link, "wifi");
  EXPECT_EQ(survey.proxy, "velmora");
  EXPECT_EQ(survey.other_vpns, (std::vector<std::string>{"wireguard", "wireguard"}));

  // Shared with the scan, which the survey leaves running: it may see the release only after this test
  // has ended, so a flag on this stack would be gone by then.
  auto release = std::make_shared<std::atomic<bool>>(false);
  setup.link_scan = [release] {
    while (!*release) std::this_thread::yield();
    return LinkScan{"ethernet", {}};
  };
  setup.proxy_reading = [] { return std::optional<ProxyReading>(); };
  auto surveying = std::async(std::launch::async,
                              [&] { return runtime.block_on(survey_environment(runtime, setup, "127.0.0.1:2081")); });
  run_out_when(setup.limits.link_scan, 2, [] { return true; });
  survey = surveying.get();
  *release = true;
  EXPECT_EQ(survey.link, "unknown");
  EXPECT_EQ(survey.proxy, "off");
}

}  // namespace
}  // namespace velmora::nettest

/*
 * Tests the verdict rules: test_routes turns share links into the routes to try, stage_rule picks
 * a route's stage and failure kind from its data request and its server's direct probe, and
 * outcome_rule folds all routes and the service probe state into one outcome. to_json writes a
 * NetTestResult for storage. server() builds a fixed Hysteria or VLESS Reality link in which only
 * the host varies.
 */
#include <gtest/gtest.h>

#include "diagnostics/nettest/results.hpp"
#include "diagnostics/nettest/verdict.hpp"
#include "util/strict_json.hpp"

namespace velmora::nettest {
namespace {

xray::ShareLink server(const std::string& host, bool hysteria) {
  auto link = xray::parse_share_link(
      hysteria ? "hy2://auth-text@" + host + ":443?sni=hy.example&pinSHA256=" + std::string(64, 'a') + "#H"
               : "vless://5f2a1e3c-8d4b-4c6a-9e7f-1a2b3c4d5e6f@" + host +
                     ":443?security=reality&type=tcp&flow=xtls-rprx-vision&sni=sni.example&fp=chrome"
                     "&pbk=j-FyWZcWexG1V7TKkOh7Cois19z-DCoJXIZl6Nq11qo&sid=6ba85179e30d4fc2#V");
  EXPECT_TRUE(link.ok());
  return *link;
}

TEST(TestRoutes, HysteriaServersHaveNoSplitHelloRoute) {
  // Two servers give three routes: the Hysteria server has only a plain route, the VLESS server a
  // plain and a split one, and server_index points back to the input order.
  const auto routes = test_routes({server("10.0.0.1", true), server("10.0.0.2", false)});
  ASSERT_EQ(routes.size(), 3u);
  EXPECT_EQ(routes[0].server.host, "10.0.0.1");
  EXPECT_FALSE(routes[0].split);
  EXPECT_EQ(routes[1].server_index, 1u);
  EXPECT_FALSE(routes[1].split);
  EXPECT_EQ(routes[2].server_index, 1u);
  EXPECT_TRUE(routes[2].split);
}

TEST(StageRule, FollowsTheDataRequestThenTheDirectProbe) {
  struct Case {
    bool data_ok;
    DirectProbe probe;
    Stage stage;
    std::optional<FailKind> kind;
  };
  const Case cases[] = {
      // A route that carried data passed, whatever its server's probe said.
      {true, {Stage::NoTcp, FailKind::Refused}, Stage::Passed, std::nullopt},
      {true, {Stage::NoData, std::nullopt}, Stage::Passed, std::nullopt},
      // The network stopped the server's TCP or TLS: the probe says why.
      {false, {Stage::NoTcp, FailKind::Refused}, Stage::NoTcp, FailKind::Refused},
      {false, {Stage::NoTls, FailKind::Reset}, Stage::NoTls, FailKind::Reset},
      // The server answered HTTPS, or the probe left no kind: a time-out.
      {false, {Stage::NoData, std::nullopt}, Stage::NoData, FailKind::Timeout},
      {false, {Stage::NoTcp, std::nullopt}, Stage::NoTcp, FailKind::Timeout},
  };
  for (const Case& c : cases) {
    const StageVerdict verdict = stage_rule(c.data_ok, c.probe);
    EXPECT_EQ(verdict.stage, c.stage);
    EXPECT_EQ(verdict.kind, c.kind);
  }
}

// Only the label and stage are set, so the direct and CDN routes below differ by their labels
// alone.
RouteResult route(const std::string& label, Stage stage) {
  RouteResult r;
  r.route = label;
  r.stage = stage;
  return r;
}

TEST(OutcomeRule, DirectPassesWinThenCdnThenTheServicesWord) {
  const auto direct = route("Vision, port 443", Stage::Passed);
  const auto cdn = route("XHTTP via CDN, port 443", Stage::Passed);
  const auto failed = route("Vision, port 443", Stage::NoData);
  struct Case {
    std::vector<RouteResult> routes;
    ProbeState probe;
    Outcome outcome;
  };
  // With no routes the outcome is uncertain even when the probe says ok. Any direct pass gives
  // Works whatever the probe says; a CDN pass alone gives CdnOnly. When every route failed, the
  // probe decides: Ok gives Blocked, Busy or Off gives Busy, and Unknown gives Uncertain.
  const Case cases[] = {
      {{}, ProbeState::Ok, Outcome::Uncertain},
      {{failed, direct, cdn}, ProbeState::Unknown, Outcome::Works},
      {{cdn, failed}, ProbeState::Ok, Outcome::CdnOnly},
      {{failed}, ProbeState::Ok, Outcome::Blocked},
      {{failed}, ProbeState::Busy, Outcome::Busy},
      {{failed}, ProbeState::Off, Outcome::Busy},
      {{failed}, ProbeState::Unknown, Outcome::Uncertain},
  };
  for (const Case& c : cases) EXPECT_EQ(outcome_rule(c.routes, c.probe), c.outcome);
}

TEST(NetTestResultJson, KeepsKeyOrderNullsAndEmptyLists) {
  NetTestResult result;
  result.probe = ProbeState::Ok;
  RouteResult r = route("Vision, port 443", Stage::NoTcp);
  r.route_index = 1;
  r.split = true;
  r.kind = FailKind::TlsError;
  r.ms = 12;
  r.log = {"a"};
  result.routes = {r};
  result.outcome = Outcome::CdnOnly;
  result.at_ms = 5;
  result.checks = {SiteCheck{"cloudflare", true, std::nullopt, 3}};
  result.env = NetEnv{-7, "wifi", true, "off", {}};
  // Unlike the report's data line, to_json keeps member order rather than sorting keys; an absent
  // kind is written as null and empty lists as [].
  EXPECT_EQ(dump_compact(to_json(result)),
            R"({"probe":"ok","routes":[{"route":"Vision, port 443","route_index":1,"split":true,"stage":"no_tcp",)"
            R"("kind":"tls_error","ms":12,"log":["a"]}],"outcome":"cdn_only","at_ms":5,"general":[],)"
            R"("checks":[{"name":"cloudflare","ok":true,"kind":null,"ms":3}],)"
            R"("env":{"clock_offset_s":-7,"link":"wifi","ipv6":true,"proxy":"off","other_vpns":[]}})");
  // A default NetEnv has no clock offset, which is written as null, unlike an offset of zero.
  EXPECT_EQ(dump_compact(to_json(NetEnv{})),
            R"({"clock_offset_s":null,"link":"","ipv6":false,"proxy":"","other_vpns":[]})");
}

}  // namespace
}  // namespace velmora::nettest

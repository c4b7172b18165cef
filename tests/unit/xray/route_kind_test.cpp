#include <gtest/gtest.h>

#include "config_links.hpp"
#include "xray/route_kind.hpp"

namespace velmora::xray {
namespace {

using test::kPin;
using test::kUuid;

ShareLink parse(const std::string& text) {
  auto link = parse_share_link(text);
  EXPECT_TRUE(link.ok()) << text;
  return link.ok() ? *link : ShareLink{};
}

ShareLink reality(const std::string& host, int port, const std::string& extra = "") {
  return parse("vless://" + kUuid + "@" + host + ":" + std::to_string(port) +
               "?security=reality&sni=disguise.example.org&pbk=P" + extra);
}
ShareLink cdn(const std::string& host, int port = 443) {
  return parse("vless://" + kUuid + "@" + host + ":" + std::to_string(port) +
               "?security=tls&sni=site.example.net&type=xhttp");
}
ShareLink hy(const std::string& host, bool scrambled, const std::string& remark = "") {
  return parse("hy2://pw@" + host + ":443?pcs=" + kPin + (scrambled ? "&obfs=salamander&obfs-password=o" : "") +
               (remark.empty() ? "" : "#" + remark));
}

TEST(RouteKind, KindLabels) {
  EXPECT_EQ(route_kind_label(reality("a.example", 443, "&flow=xtls-rprx-vision")), "Vision, port 443");
  EXPECT_EQ(route_kind_label(reality("a.example", 443, "&flow=whatever")), "Vision, port 443");
  EXPECT_EQ(route_kind_label(reality("a.example", 2053)), "TCP, port 2053");
  EXPECT_EQ(route_kind_label(reality("a.example", 8443, "&type=xhttp")), "XHTTP, port 8443");
  EXPECT_EQ(route_kind_label(cdn("c.example")), "XHTTP via CDN, port 443");
  EXPECT_EQ(route_kind_label(hy("h.example", false)), "Hysteria, port 443");
  EXPECT_EQ(route_kind_label(hy("h.example", true)), "Hysteria (scrambled), port 443");
}

TEST(RouteKind, Labels) {
  EXPECT_EQ(route_label(hy("h.example", false, "Tokyo%20(fast%20lane)")), "Tokyo");
  EXPECT_EQ(route_label(hy("h.example", false, "%20%20Osaka%09")), "Osaka");
  EXPECT_EQ(route_label(hy("h.example", false, "Kyoto(west)")), "Kyoto(west)");
  EXPECT_EQ(route_label(hy("h.example", false, "Nara%20%20(x)")), "Nara");
  EXPECT_EQ(route_label(hy("h.example", false)), "h.example");
}

TEST(RouteKind, PairKindOfTheStoredWayIn) {
  for (auto via : {RouteVia::Auto, RouteVia::Direct, RouteVia::Cdn, RouteVia::Hysteria, RouteVia::StealthHy}) {
    EXPECT_EQ(pair_kind_of(via), PairKind::Single);
  }
  EXPECT_EQ(pair_kind_of(RouteVia::Hybrid), PairKind::Hybrid);
  EXPECT_EQ(pair_kind_of(RouteVia::Chain), PairKind::Chain);
}

TEST(RouteKind, Summaries) {
  struct Case {
    const char* name;
    std::vector<ShareLink> links;
    PairKind pair;
    RouteSummary expected;
  };
  const auto summary = [](std::optional<std::string> kind, std::optional<std::string> server,
                          std::optional<std::string> disguise, bool via_cdn, bool fastest,
                          std::optional<std::string> exit = std::nullopt) {
    return RouteSummary{std::move(server), std::move(disguise), std::move(exit), std::move(kind), via_cdn, fastest};
  };
  const Case cases[] = {
      {"reality tcp 443",
       {reality("r.example", 443)},
       PairKind::Single,
       summary("reality443", "r.example", "disguise.example.org", false, false)},
      {"reality xhttp 443",
       {reality("r.example", 443, "&type=xhttp")},
       PairKind::Single,
       summary("reality443", "r.example", "disguise.example.org", false, false)},
      {"reality tcp 8443",
       {reality("r.example", 8443)},
       PairKind::Single,
       summary("xhttp8443", "r.example", "disguise.example.org", false, false)},
      {"reality other port",
       {reality("r.example", 2053)},
       PairKind::Single,
       summary(std::nullopt, "r.example", "disguise.example.org", false, false)},
      {"cdn", {cdn("c.example")}, PairKind::Single, summary("cdn", std::nullopt, "site.example.net", true, false)},
      {"cdn other port",
       {cdn("c.example", 2096)},
       PairKind::Single,
       summary("cdn", std::nullopt, "site.example.net", true, false)},
      {"one hysteria",
       {hy("h1.example", false)},
       PairKind::Single,
       summary("hysteria", "h1.example", "h1.example", false, false)},
      {"three hysteria",
       {hy("h1.example", false), hy("h2.example", false), hy("h3.example", false)},
       PairKind::Single,
       summary("hysteria", "h1.example", std::nullopt, false, true)},
      {"two scrambled",
       {hy("h1.example", true), hy("h2.example", true)},
       PairKind::Single,
       summary("stealthHy", "h1.example", std::nullopt, false, true)},
      {"mixed hysteria",
       {hy("h1.example", true), hy("h2.example", false)},
       PairKind::Single,
       summary(std::nullopt, "h1.example", std::nullopt, false, true)},
      {"two cdn",
       {cdn("c1.example"), cdn("c2.example")},
       PairKind::Single,
       summary(std::nullopt, std::nullopt, std::nullopt, true, true)},
      {"cdn then reality",
       {cdn("c1.example"), reality("r.example", 443)},
       PairKind::Single,
       summary(std::nullopt, "r.example", std::nullopt, false, true)},
      {"no links", {}, PairKind::Single, summary(std::nullopt, std::nullopt, std::nullopt, false, false)},
      {"hybrid",
       {reality("r.example", 443), hy("h.example", false, "Berlin%20(2)")},
       PairKind::Hybrid,
       summary("hybrid", "r.example", "disguise.example.org", false, false)},
      {"chain",
       {reality("r.example", 443), hy("h.example", false, "Berlin%20(2)")},
       PairKind::Chain,
       summary("chain", "r.example", "disguise.example.org", false, false, "Berlin")},
      {"chain of one",
       {reality("r.example", 443)},
       PairKind::Chain,
       summary("chain", "r.example", "disguise.example.org", false, false)},
      {"empty chain", {}, PairKind::Chain, summary("chain", std::nullopt, std::nullopt, false, false)},
  };
  for (const auto& c : cases) EXPECT_EQ(route_summary(c.links, c.pair), c.expected) << c.name;
}

}  // namespace
}  // namespace velmora::xray

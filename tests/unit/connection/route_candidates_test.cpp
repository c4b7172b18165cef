#include "connection/route_candidates.hpp"

#include <gtest/gtest.h>

#include "xray/cdn_variants.hpp"

namespace velmora {
namespace {

// Fixed id and pin, so links built by the helpers differ only by host, port, kind and remark.
const std::string kUuid = "0f8e6a4c-1b2d-4e3f-9a8b-7c6d5e4f3a2b";
const std::string kPin = "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08";

// A link that fails to parse is reported and replaced by a default ShareLink, so the test still
// runs to its comparisons.
xray::ShareLink parsed(const std::string& text) {
  auto link = xray::parse_share_link(text);
  EXPECT_TRUE(link.ok()) << text;
  return link ? std::move(*link) : xray::ShareLink{};
}
xray::ShareLink reality(const std::string& host, int port, const std::string& remark) {
  return parsed("vless://" + kUuid + "@" + host + ":" + std::to_string(port) +
                "?security=reality&sni=www.disguise.org&pbk=SbVKOEMjK0sIlbwg4akyBg5mL5KZwwB-ed4eEE7YnRc&fp=chrome#" +
                remark);
}
xray::ShareLink cdn(const std::string& host, const std::string& remark) {
  return parsed("vless://" + kUuid + "@" + host +
                ":443?security=tls&sni=cdn.example.net&type=xhttp&path=%2Fapi&fp=firefox#" + remark);
}
xray::ShareLink hysteria(const std::string& host, const std::string& remark, bool scrambled = false) {
  return parsed("hy2://auth@" + host + ":443?pinSHA256=" + kPin + "&sni=" + host +
                (scrambled ? "&obfs=salamander&obfs-password=pw" : "") + "#" + remark);
}

TEST(WayIn, AutomaticRanksRealityThenHysteriaThenCdnAndLeavesScrambledOut) {
  const auto a = cdn("a.example", "A"), b = reality("b.example", 443, "B"), c = hysteria("c.example", "C"),
             d = hysteria("d.example", "D", true), e = reality("e.example", 8443, "E");
  // Auto keeps Reality links b and e in input order, then plain Hysteria c, then CDN a; scrambled
  // d appears only under StealthHy.
  EXPECT_EQ(links_for_route_via({a, b, c, d, e}, RouteVia::Auto), (Links{b, e, c, a}));
  EXPECT_EQ(links_for_route_via({a, b, c, d, e}, RouteVia::Direct), (Links{b, e}));
  EXPECT_EQ(links_for_route_via({a, b, c, d, e}, RouteVia::Cdn), (Links{a}));
  EXPECT_EQ(links_for_route_via({a, b, c, d, e}, RouteVia::Hysteria), (Links{c}));
  EXPECT_EQ(links_for_route_via({a, b, c, d, e}, RouteVia::StealthHy), (Links{d}));
  EXPECT_TRUE(links_for_route_via({}, RouteVia::Auto).empty());
}

TEST(Place, KeepsTheExactPlaceOnly) {
  const auto noted = reality("a.example", 443, "Paris%20(backup)"), other = reality("b.example", 443, "Paris-2");
  // "Paris%20(backup)" counts as Paris while "Paris-2" is another place; with no place, both links
  // are kept.
  EXPECT_EQ(links_at_place({noted, other}, std::string("Paris")), (Links{noted}));
  EXPECT_EQ(links_at_place({noted, other}, std::nullopt), (Links{noted, other}));
}

TEST(Pairs, HybridTakesRealityOn443AndPlainHysteriaOfOnePlace) {
  const auto r8443 = reality("r0.example", 8443, "Oslo"), r_oslo = reality("r1.example", 443, "Oslo"),
             r_rome = reality("r2.example", 443, "Rome"), h_rome = hysteria("h1.example", "Rome"),
             h_oslo_scrambled = hysteria("h2.example", "Oslo", true);
  const Links links{r8443, r_oslo, r_rome, h_oslo_scrambled, h_rome};
  // With no place given, Rome is chosen: Oslo's only Reality link on 443 has just a scrambled
  // Hysteria link beside it, and r8443 is not on 443.
  EXPECT_EQ(hybrid_pair(links, std::nullopt), (LinkPair{r_rome, h_rome}));
  EXPECT_EQ(hybrid_pair(links, std::string("Rome")), (LinkPair{r_rome, h_rome}));
  EXPECT_EQ(hybrid_pair(links, std::string("Oslo")), std::nullopt);
  // The place filter runs first: Oslo's links alone hold no plain Hysteria link.
  EXPECT_TRUE(links_for_route_via(links_at_place(links, std::string("Oslo")), RouteVia::Hybrid).empty());
  EXPECT_EQ(links_for_route_via(links, RouteVia::Hybrid), (Links{r_rome, h_rome}));
}

TEST(Pairs, ChainExitsThroughScrambledHysteriaElsewhere) {
  const auto r_oslo = reality("r1.example", 443, "Oslo"), r_rome = reality("r2.example", 443, "Rome"),
             h_rome = hysteria("h1.example", "Rome", true), h_oslo = hysteria("h2.example", "Oslo", true);
  // Chain enters through the first Reality link on 443 and exits through a scrambled Hysteria link
  // at a different place, Oslo into Rome here.
  EXPECT_EQ(chain_pair({r_oslo, h_oslo, h_rome}), (LinkPair{r_oslo, h_rome}));
  // Only the first Reality link on 443 is considered, even when another would have an exit.
  EXPECT_EQ(chain_pair({r_oslo, r_rome, h_oslo}), std::nullopt);
  EXPECT_TRUE(links_for_route_via({r_oslo, r_rome, h_oslo}, RouteVia::Chain).empty());
}

TEST(PlaceTiming, TimesTheFirstRealityServerOfEachPlace) {
  const Links links{hysteria("h.example", "Oslo"), reality("r1.example", 443, "Oslo"),
                    reality("r2.example", 8443, "Oslo%20(2)"), reality("r3.example", 9443, "Rome")};
  // The Hysteria link is skipped, and "Oslo%20(2)" counts as Oslo after r1, so each place gives
  // its first Reality server whatever its port.
  EXPECT_EQ(places_to_time(links),
            (std::vector<PlaceServer>{{"Oslo", "r1.example", 443}, {"Rome", "r3.example", 9443}}));
}

// One row of the table: the timings, the log line expected from them, and the fastest place
// expected.
struct TimingCase {
  std::vector<PlaceTime> times;
  std::optional<std::string> line;
  std::optional<std::string> fastest;
};

class PlaceVerdict : public ::testing::TestWithParam<TimingCase> {};

TEST_P(PlaceVerdict, LineAndFastest) {
  EXPECT_EQ(place_times_line(GetParam().times), GetParam().line);
  EXPECT_EQ(fastest_place(GetParam().times), GetParam().fastest);
}

// A single place gives neither a line nor a fastest place; places with no answers give a line but
// no fastest; a 7 ms tie goes to Rome, which comes first.
INSTANTIATE_TEST_SUITE_P(
    Cases, PlaceVerdict,
    ::testing::Values(TimingCase{{{"Oslo", 12}}, std::nullopt, std::nullopt},
                      TimingCase{{{"Oslo", std::nullopt}, {"Rome", std::nullopt}},
                                 "location times: Oslo no answer, Rome no answer",
                                 std::nullopt},
                      TimingCase{{{"Rome", 30}, {"Oslo", 12}, {"Bern", std::nullopt}},
                                 "location times: Rome 30 ms, Oslo 12 ms, Bern no answer",
                                 "Oslo"},
                      TimingCase{{{"Rome", 7}, {"Oslo", 7}}, "location times: Rome 7 ms, Oslo 7 ms", "Rome"}));

TEST(SpeedMode, NarrowsToTheFastestPlaceWhenNoneIsChosen) {
  const auto oslo = reality("r1.example", 443, "Oslo"), rome = reality("r2.example", 443, "Rome");
  // The list narrows only when no place was chosen and the fastest place has links; Bern has none,
  // so both links stay.
  EXPECT_EQ(narrow_to_place({oslo, rome}, std::nullopt, std::string("Rome")), (Links{rome}));
  EXPECT_EQ(narrow_to_place({oslo, rome}, std::nullopt, std::string("Bern")), (Links{oslo, rome}));
  EXPECT_EQ(narrow_to_place({oslo, rome}, std::string("Oslo"), std::string("Rome")), (Links{oslo, rome}));
  EXPECT_EQ(narrow_to_place({oslo, rome}, std::nullopt, std::nullopt), (Links{oslo, rome}));
}

TEST(CandidateLabel, NamesHostPortKindAndSplitHello) {
  // The label is host:port, with a +split suffix for split hello and an hy: prefix for Hysteria.
  EXPECT_EQ(candidate_label(reality("r.example", 443, "Oslo"), false), "r.example:443");
  EXPECT_EQ(candidate_label(reality("r.example", 443, "Oslo"), true), "r.example:443+split");
  EXPECT_EQ(candidate_label(hysteria("h.example", "Oslo"), false), "hy:h.example:443");
}

std::vector<std::string> labels(const std::vector<RouteCandidate>& candidates) {
  std::vector<std::string> out;
  for (const auto& c : candidates) out.push_back(candidate_label(c.link, c.split_hello));
  return out;
}

TEST(CandidateOrder, PlainFirstThenSplitHelloForAllButHysteria) {
  const Links links{reality("a", 443, "Oslo"), hysteria("h", "Oslo"), reality("b", 8443, "Rome")};
  // All plain candidates come first in link order, then split copies of the non-Hysteria ones, so
  // 3 links give 5 candidates.
  EXPECT_EQ(labels(order_routes(links, std::nullopt, std::nullopt, std::nullopt)),
            (std::vector<std::string>{"a:443", "hy:h:443", "b:8443", "a:443+split", "b:8443+split"}));
  // The preferred place goes first; the rest keep their order.
  EXPECT_EQ(labels(order_routes(links, std::nullopt, std::nullopt, std::string("Rome"))),
            (std::vector<std::string>{"b:8443", "a:443", "hy:h:443", "b:8443+split", "a:443+split"}));
}

TEST(CandidateOrder, LastRouteMovesToTheFrontUnlessItIsHysteria) {
  const Links links{reality("a", 443, "Oslo"), hysteria("h", "Oslo"), reality("b", 8443, "Rome")};
  EXPECT_EQ(labels(order_routes(links, std::string("b:8443+split"), std::nullopt, std::nullopt)).front(),
            "b:8443+split");
  // A stored Hysteria route is not moved to the front, and an unknown label is ignored; in both
  // cases a:443 stays first.
  EXPECT_EQ(labels(order_routes(links, std::string("hy:h:443"), std::nullopt, std::nullopt)).front(), "a:443");
  EXPECT_EQ(labels(order_routes(links, std::string("gone:1"), std::nullopt, std::nullopt)).front(), "a:443");
}

TEST(CandidateOrder, LastRouteIsTriedInItsEquivalentAtTodaysFastestPlace) {
  const Links links{reality("a", 443, "Oslo"), reality("b", 8443, "Rome"), reality("c", 443, "Rome")};
  // a:443 was at Oslo; Rome is fastest today, so c:443, Rome's link of the same kind, port and
  // split flag, goes first rather than b:8443.
  EXPECT_EQ(labels(order_routes(links, std::string("a:443"), std::nullopt, std::string("Rome"))).front(), "c:443");
  // No equivalent (same kind, port and split flag) at the fastest place: the route itself.
  EXPECT_EQ(labels(order_routes(links, std::string("a:443+split"), std::nullopt, std::string("Bern"))).front(),
            "a:443+split");
  // A chosen place keeps the stored route as it is.
  EXPECT_EQ(labels(order_routes(links, std::string("a:443"), std::string("Rome"), std::string("Rome"))).front(),
            "a:443");
}

TEST(CandidateOrder, CdnCopiesDoubleWithSplitHello) {
  const Links links = xray::cdn_link_variants({cdn("x.example", "Oslo"), cdn("y.example", "Rome")});
  // Two CDN links expand to 14 variants, and each variant gets a split copy, giving 28 candidates.
  ASSERT_EQ(links.size(), 14u);
  EXPECT_EQ(order_routes(links, std::nullopt, std::nullopt, std::nullopt).size(), 28u);
}

}  // namespace
}  // namespace velmora

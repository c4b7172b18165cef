#include <gtest/gtest.h>

#include <functional>

#include "config_links.hpp"
#include "golden.hpp"
#include "xray/main_config.hpp"

namespace velmora::xray {
namespace {

using test::kCdn;
using test::kHysteria;
using test::kHysteriaSalamander;
using test::kRealityVision;
using test::kRealityXhttp;
using test::link;

const ConfigEndpoints kEndpoints{"9.9.9.9", "https://check.example/generate_204"};

BuildContext context(bool ads = false, bool metrics = false) { return BuildContext{ads, metrics, kEndpoints}; }

Prefs prefs_with(const std::function<void(Prefs&)>& change = {}) {
  Prefs prefs;
  if (change) change(prefs);
  return prefs;
}

MainConfig build(const std::vector<std::string>& texts, PairKind pair, bool split_hello, const Prefs& prefs,
                 const BuildContext& ctx) {
  std::vector<ShareLink> links;
  for (const auto& t : texts) links.push_back(link(t));
  auto built = build_main_config(links, pair, split_hello, prefs, ctx);
  EXPECT_TRUE(built.ok());
  return built.ok() ? *built : MainConfig{};
}

std::vector<std::string> keys_of(const json& object) {
  std::vector<std::string> keys;
  for (const auto& [key, value] : object.items()) keys.push_back(key);
  return keys;
}

std::vector<std::string> tags_of(const json& config) {
  std::vector<std::string> tags;
  for (const auto& outbound : config["outbounds"]) tags.push_back(outbound["tag"]);
  return tags;
}

const Split kExcludeSplit{SplitMode::Exclude,
                          {"https://Video.Example.com/watch", "192.168.0.0/16", "bank.example.org"},
                          {"C:\\Program Files\\Game\\Game.exe", "torrent.EXE"}};
const Split kIncludeSplit{SplitMode::Include, {"work.example.com"}, {"slack.exe"}};

TEST(MainConfigGolden, EveryShape) {
  struct Case {
    const char* golden;
    std::vector<std::string> links;
    PairKind pair;
    bool split_hello;
    Prefs prefs;
    BuildContext ctx;
    std::string description;
  };
  const Case cases[] = {
      {"single_reality_tcp", {kRealityVision}, PairKind::Single, false, prefs_with(), context(), "Vision, port 443"},
      {"single_reality_xhttp_metrics",
       {kRealityXhttp},
       PairKind::Single,
       false,
       prefs_with(),
       context(false, true),
       "XHTTP, port 8443"},
      {"cdn_tls_xhttp_split_hello",
       {kCdn},
       PairKind::Single,
       true,
       prefs_with(),
       context(),
       "XHTTP via CDN, port 443, split hello"},
      {"hysteria_plain", {kHysteria}, PairKind::Single, false, prefs_with(), context(), "Hysteria, port 443"},
      {"hysteria_salamander",
       {kHysteriaSalamander},
       PairKind::Single,
       false,
       prefs_with(),
       context(),
       "Hysteria (scrambled), port 8443"},
      {"speed_balancer_exclude",
       {kRealityVision, kCdn, kHysteria},
       PairKind::Single,
       false,
       prefs_with([](Prefs& p) { p.split = kExcludeSplit; }),
       context(),
       "Fastest of 3 routes"},
      {"speed_balancer_include",
       {kRealityVision, kHysteriaSalamander},
       PairKind::Single,
       false,
       prefs_with([](Prefs& p) { p.split = kIncludeSplit; }),
       context(),
       "Fastest of 2 routes"},
      {"hybrid",
       {kRealityVision, kHysteria},
       PairKind::Hybrid,
       false,
       prefs_with(),
       context(false, true),
       "Hybrid: Vision, port 443 and Hysteria, port 443"},
      {"chain_split_hello",
       {kRealityVision, kHysteriaSalamander},
       PairKind::Chain,
       true,
       prefs_with(),
       context(),
       "Chain: Vision, port 443, then Hysteria (scrambled), port 8443 to Berlin, split hello"},
      {"split_exclude_ads",
       {kRealityVision},
       PairKind::Single,
       false,
       prefs_with([](Prefs& p) {
         p.split = kExcludeSplit;
         p.blockAds = true;
       }),
       context(true, false),
       "Vision, port 443"},
      {"split_include",
       {kRealityVision},
       PairKind::Single,
       false,
       prefs_with([](Prefs& p) { p.split = kIncludeSplit; }),
       context(),
       "Vision, port 443"},
      {"ad_blocking_full_device",
       {kRealityVision},
       PairKind::Single,
       false,
       prefs_with([](Prefs& p) {
         p.split = kExcludeSplit;
         p.blockAds = true;
         p.tunMode = true;
       }),
       context(true, false),
       "Vision, port 443"},
      {"troubleshooting",
       {kRealityVision},
       PairKind::Single,
       false,
       prefs_with([](Prefs& p) { p.debug = true; }),
       context(),
       "Vision, port 443"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.golden);
    const MainConfig built = build(c.links, c.pair, c.split_hello, c.prefs, c.ctx);
    test::expect_golden(c.golden, built.config);
    EXPECT_EQ(built.description, c.description);
  }
}

// Every object of the written text has its keys in ascending byte order; arrays keep their order.
void expect_sorted_keys(const ordered_json& value) {
  if (value.is_object()) {
    std::string previous;
    bool first = true;
    for (const auto& [key, member] : value.items()) {
      if (!first) {
        EXPECT_LT(previous, key);
      }
      previous = key;
      first = false;
      expect_sorted_keys(member);
    }
  } else if (value.is_array()) {
    for (const auto& element : value) expect_sorted_keys(element);
  }
}

TEST(MainConfig, SerialisesKeysInByteOrder) {
  const MainConfig built = build({kRealityVision, kCdn}, PairKind::Single, true, prefs_with([](Prefs& p) {
                                   p.split = kExcludeSplit;
                                   p.debug = true;
                                 }),
                                 context());
  const std::string text = built.config.dump();
  const ordered_json as_written = ordered_json::parse(text);
  expect_sorted_keys(as_written);
  std::vector<std::string> top;
  for (const auto& [key, value] : as_written.items()) top.push_back(key);
  EXPECT_EQ(top, (std::vector<std::string>{"burstObservatory", "dns", "inbounds", "log", "metrics", "outbounds",
                                           "policy", "routing", "stats"}));
  EXPECT_NE(text.find(R"("inbounds":[{"listen":"127.0.0.1","port":1080,"protocol":"socks",)"
                      R"("settings":{"auth":"noauth","udp":true},"sniffing":{"destOverride":["http","tls","quic"],)"
                      R"("enabled":true},"tag":"socks-in"},)"),
            std::string::npos);
}

TEST(MainConfig, TheListenersTakeTheContextsPorts) {
  BuildContext moved = context(false, true);
  moved.ports = LocalPorts{2080, 2081, 2082, 2083};
  const auto built = build({kRealityVision}, PairKind::Single, false, prefs_with(), moved);
  std::vector<std::pair<std::string, int>> listeners;
  for (const json& inbound : built.config["inbounds"]) listeners.emplace_back(inbound["tag"], inbound["port"]);
  EXPECT_EQ(listeners,
            (std::vector<std::pair<std::string, int>>{{"socks-in", 2080}, {"http-in", 2081}, {"app-in", 2082}}));
  EXPECT_EQ(built.config["metrics"]["listen"], "127.0.0.1:2083");
}

TEST(MainConfig, StatisticsFollowTroubleshootingAndTheMetricsPort) {
  const auto busy = build({kRealityVision}, PairKind::Single, false, prefs_with(), context(false, false));
  EXPECT_EQ(keys_of(busy.config), (std::vector<std::string>{"inbounds", "log", "outbounds", "routing"}));
  EXPECT_EQ(busy.config["routing"]["rules"], json::parse(R"([{"inboundTag":["app-in"],"outboundTag":"proxy"}])"));
  EXPECT_EQ(busy.config["routing"]["domainStrategy"], "AsIs");
  EXPECT_EQ(tags_of(busy.config), (std::vector<std::string>{"proxy", "direct", "block"}));

  const auto free_port = build({kRealityVision}, PairKind::Single, false, prefs_with(), context(false, true));
  EXPECT_EQ(keys_of(free_port.config),
            (std::vector<std::string>{"inbounds", "log", "metrics", "outbounds", "policy", "routing", "stats"}));
  EXPECT_EQ(free_port.config["log"]["loglevel"], "warning");
  EXPECT_EQ(free_port.config["metrics"], json::parse(R"({"tag":"metrics","listen":"127.0.0.1:1083"})"));

  const auto debug =
      build({kRealityVision}, PairKind::Single, false, prefs_with([](Prefs& p) { p.debug = true; }), context());
  EXPECT_EQ(debug.config["log"]["loglevel"], "info");
  EXPECT_TRUE(debug.config.contains("metrics"));

  const auto hybrid_busy = build({kRealityVision, kHysteria}, PairKind::Hybrid, false, prefs_with(), context());
  EXPECT_FALSE(hybrid_busy.config.contains("metrics"));
}

TEST(MainConfig, PairsNeedExactlyTwoLinks) {
  const std::vector<ShareLink> three = {link(kRealityVision), link(kCdn), link(kHysteria)};
  const std::vector<ShareLink> one = {link(kRealityVision)};
  for (const auto& [links, pair] : std::vector<std::pair<std::vector<ShareLink>, PairKind>>{
           {three, PairKind::Hybrid}, {one, PairKind::Chain}, {three, PairKind::Chain}, {{}, PairKind::Single}}) {
    const auto built = build_main_config(links, pair, false, Prefs{}, context());
    ASSERT_FALSE(built.ok());
    EXPECT_EQ(built.error().kind(), ErrorKind::NoRouteOfKind);
  }
}

TEST(MainConfig, AlpnOnlyWhenListed) {
  const std::string no_alpn = "vless://" + test::kUuid + "@c.example:443?security=tls&sni=c.example&type=xhttp";
  const auto plain = build({no_alpn}, PairKind::Single, false, prefs_with(), context());
  EXPECT_FALSE(plain.config["outbounds"][0]["streamSettings"]["tlsSettings"].contains("alpn"));
  const auto listed = build({kCdn}, PairKind::Single, false, prefs_with(), context());
  EXPECT_EQ(listed.config["outbounds"][0]["streamSettings"]["tlsSettings"]["alpn"],
            json::parse(R"(["h2","http/1.1"])"));
}

TEST(MainConfig, HysteriaObfuscationOnlyWhenScrambled) {
  const auto plain = build({kHysteria}, PairKind::Single, false, prefs_with(), context());
  EXPECT_FALSE(plain.config["outbounds"][0]["streamSettings"].contains("finalmask"));
  const auto scrambled = build({kHysteriaSalamander}, PairKind::Single, false, prefs_with(), context());
  EXPECT_EQ(scrambled.config["outbounds"][0]["streamSettings"]["finalmask"],
            json::parse(R"({"udp":[{"type":"salamander","settings":{"password":"m0sk it"}}]})"));
}

TEST(MainConfig, BalancerKeepsTheIncludeCatchAllLast) {
  const auto built = build({kRealityVision, kCdn}, PairKind::Single, false, prefs_with([](Prefs& p) {
                             p.split = Split{SplitMode::Include, {"work.example.com"}, {}};
                           }),
                           context());
  EXPECT_EQ(built.config["routing"]["rules"], json::parse(R"([
    {"inboundTag":["app-in"],"balancerTag":"fastest"},
    {"domain":["domain:work.example.com"],"balancerTag":"fastest"},
    {"network":"tcp,udp","outboundTag":"direct"}])"));
}

TEST(MainConfig, ChainKeepsItsHopUnderSplitHello) {
  // A VLESS exit already dials through the hop; split hello applies to the hop, which dials the server.
  const auto built = build({kRealityVision, kCdn}, PairKind::Chain, true, prefs_with(), context());
  const json& outbounds = built.config["outbounds"];
  EXPECT_EQ(tags_of(built.config), (std::vector<std::string>{"proxy", "direct", "block", "hop", "split-hello"}));
  EXPECT_EQ(outbounds[0]["streamSettings"]["sockopt"]["dialerProxy"], "hop");
  EXPECT_EQ(outbounds[3]["streamSettings"]["sockopt"]["dialerProxy"], "split-hello");
}

TEST(MainConfig, AdRuleNeedsTheListAndComesFirst) {
  const auto missing = build({kRealityVision}, PairKind::Single, false, prefs_with([](Prefs& p) { p.blockAds = true; }),
                             context(false, false));
  EXPECT_EQ(missing.config["routing"]["rules"].size(), 1u);
  const auto present = build({kRealityVision}, PairKind::Single, false, prefs_with([](Prefs& p) { p.blockAds = true; }),
                             context(true, false));
  EXPECT_EQ(present.config["routing"]["rules"], json::parse(R"([
    {"inboundTag":["app-in"],"outboundTag":"proxy"},
    {"domain":["ext:ads.dat:category-ads-all"],"outboundTag":"block"}])"));
}

TEST(MainConfig, IpSiteAddsTheResolver) {
  const auto built = build({kRealityVision}, PairKind::Single, false, prefs_with([](Prefs& p) {
                             p.split = Split{SplitMode::Exclude, {"10.0.0.0/+8"}, {}};
                           }),
                           context());
  EXPECT_EQ(built.config["routing"]["domainStrategy"], "IPIfNonMatch");
  EXPECT_EQ(built.config["routing"]["rules"][1],
            json::parse(R"({"inboundTag":["dns-internal"],"outboundTag":"proxy"})"));
  EXPECT_EQ(built.config["routing"]["rules"][2], json::parse(R"({"ip":["10.0.0.0/8"],"outboundTag":"direct"})"));
  EXPECT_EQ(built.config["dns"], json::parse(R"({"servers":["9.9.9.9"],"tag":"dns-internal"})"));
}

TEST(MainConfig, EndpointsFromBuildSettings) {
  Endpoints endpoints;
  endpoints.dns_servers = "1.1.1.1,8.8.8.8";
  endpoints.connectivity_url = "https://check.example/generate_204";
  const ConfigEndpoints picked = config_endpoints(endpoints);
  EXPECT_EQ(picked.dns_server, "1.1.1.1");
  EXPECT_EQ(picked.connectivity_url, "https://check.example/generate_204");
}

}  // namespace
}  // namespace velmora::xray

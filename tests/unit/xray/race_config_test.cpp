#include <gtest/gtest.h>

#include "config_links.hpp"
#include "golden.hpp"
#include "xray/cdn_variants.hpp"
#include "xray/race_config.hpp"
#include "xray/route_kind.hpp"

namespace velmora::xray {
namespace {

using test::kCdn;
using test::kHysteria;
using test::kRealityVision;
using test::link;

TEST(RaceConfig, GoldenWithCdnVariants) {
  const std::vector<std::string> edges = {"203.0.113.1", "203.0.113.2"};
  const auto links = cdn_link_variants({link(kRealityVision), link(kCdn), link(kHysteria)}, edges);
  ASSERT_EQ(links.size(), 5u);
  std::vector<RaceRoute> routes;
  std::vector<std::uint16_t> ports;
  for (std::size_t i = 0; i < links.size(); ++i) {
    routes.push_back({links[i], i % 2 == 1});
    ports.push_back(static_cast<std::uint16_t>(20800 + i));
  }
  test::expect_golden("race_cdn_variants", build_race_config(routes, ports));
}

TEST(RaceConfig, PairsRoutesWithPorts) {
  const std::vector<RaceRoute> three = {{link(kRealityVision), false}, {link(kCdn), false}, {link(kHysteria), false}};
  const json two = build_race_config(three, {30001, 30002});
  EXPECT_EQ(two["inbounds"].size(), 2u);
  EXPECT_EQ(two["routing"]["rules"], json::parse(R"([
    {"inboundTag":["race-in-0"],"outboundTag":"race-0"},
    {"inboundTag":["race-in-1"],"outboundTag":"race-1"}])"));
  EXPECT_EQ(two["outbounds"].size(), 3u);
  EXPECT_EQ(two["inbounds"][1],
            json::parse(R"({"listen":"127.0.0.1","port":30002,"protocol":"http","settings":{},"tag":"race-in-1"})"));
  EXPECT_TRUE(two["inbounds"][1]["port"].is_number());

  const json none = build_race_config({}, {30001});
  EXPECT_EQ(none["inbounds"], json::array());
  EXPECT_EQ(none["routing"]["rules"], json::array());
  EXPECT_EQ(none["outbounds"].size(), 1u);
  EXPECT_EQ(none["outbounds"][0]["tag"], "split-hello");
  EXPECT_EQ(none["log"]["loglevel"], "warning");
}

TEST(RaceConfig, SplitHelloOnlyForVless) {
  const json config = build_race_config(
      {{link(kHysteria), true}, {link(kRealityVision), true}, {link(kRealityVision), false}}, {1, 2, 3});
  EXPECT_FALSE(config["outbounds"][0]["streamSettings"].contains("sockopt"));
  EXPECT_EQ(config["outbounds"][1]["streamSettings"]["sockopt"], json::parse(R"({"dialerProxy":"split-hello"})"));
  EXPECT_FALSE(config["outbounds"][2]["streamSettings"].contains("sockopt"));
}

TEST(CdnVariants, CopiesTlsLinksToEdgeAddresses) {
  const auto& edges = cdn_edge_addresses();
  ASSERT_EQ(edges.size(), 6u);
  const std::string on_edge = "vless://" + test::kUuid + "@" + edges[2] +
                              ":2053/?security=tls&sni=cdn.example.net&type=xhttp&host=cdn.example.net#Warsaw%201";
  const ShareLink original = link(on_edge);
  const std::vector<ShareLink> input = {link(kRealityVision), original, link(kHysteria)};
  const auto out = cdn_link_variants(input);
  ASSERT_EQ(out.size(), input.size() + 5);
  EXPECT_TRUE(std::equal(input.begin(), input.end(), out.begin()));
  const std::size_t used[] = {0, 1, 3, 4, 5};
  for (std::size_t i = 0; i < 5; ++i) {
    const ShareLink& copy = out[input.size() + i];
    ShareLink expected = original.clone();
    expected.host = edges[used[i]];
    EXPECT_EQ(copy, expected);
    EXPECT_EQ(copy.sni, "cdn.example.net");
    EXPECT_EQ(route_label(copy), "Warsaw 1");
  }
}

}  // namespace
}  // namespace velmora::xray

/*
 * Checks build_tun_config, which takes a local port, the rules from split_rules and a resolver
 * address, and tun_template_text, its file form. The include case is compared with golden files,
 * and VELMORA_UPDATE_GOLDEN=1 rewrites the text golden instead. Other cases check where split
 * rules land among the three fixed rules. Only rules sent to exactly "proxy" get a UDP 443 block
 * copy placed just before them.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "golden.hpp"
#include "xray/split_rules.hpp"
#include "xray/tun_config.hpp"

namespace velmora::xray {
namespace {

const std::string kResolver = "94.140.14.140";

// Indexing a const json requires both keys to be present.
json rules_of(const json& config) { return config["routing"]["rules"]; }

TEST(TunConfig, GoldenIncludeMode) {
  const Split split{SplitMode::Include, {"work.example.com", "10.1.0.0/16"}, {"Slack.exe"}};
  const json config = build_tun_config(1080, split_rules(split), kResolver);
  test::expect_golden("full_device_include", config);
  // The file form, byte for byte: sorted keys ("MTU" before "name"), two-space indentation.
  const std::string text = tun_template_text(config);
  const char* update = std::getenv("VELMORA_UPDATE_GOLDEN");
  const std::string path = std::string(VELMORA_XRAY_GOLDEN_DIR) + "/full_device_include.txt";
  // The text golden is written only when the variable is exactly "1", and that file becomes the
  // expectation of later runs.
  if (update && std::string(update) == "1") {
    std::ofstream(path, std::ios::binary) << text;
  } else {
    EXPECT_EQ(text, test::read_text_file(path));
  }
  EXPECT_NE(text.back(), '\n');
  // The same inputs must give identical text, so the output is deterministic.
  EXPECT_EQ(text, tun_template_text(build_tun_config(1080, split_rules(split), kResolver)));
}

TEST(TunConfig, OffAndExcludeGetNoCopies) {
  const json fixed = json::parse(R"([
    {"inboundTag":["dns-internal"],"outboundTag":"proxy"},
    {"network":"udp","outboundTag":"dns-out","port":"53"},
    {"network":"udp","outboundTag":"block","port":"443"}])");
  EXPECT_EQ(rules_of(build_tun_config(1080, {}, kResolver)), fixed);

  const auto exclude = split_rules(Split{SplitMode::Exclude, {"example.com"}, {"game.exe"}});
  const json rules = rules_of(build_tun_config(1080, exclude, kResolver));
  // Two direct rules go after the first two fixed rules and before the UDP 443 block, 3 + 2 = 5.
  // None goes to proxy, so there are no copies.
  ASSERT_EQ(rules.size(), 5u);
  EXPECT_EQ(rules[2], exclude[0]);
  EXPECT_EQ(rules[3], exclude[1]);
  EXPECT_EQ(rules[4], fixed[2]);
}

TEST(TunConfig, CopyOnlyForExactlyProxy) {
  const std::vector<json> rules = {json::parse(R"({"domain":["domain:a.example"],"outboundTag":"Proxy"})"),
                                   json::parse(R"({"domain":["domain:b.example"],"outboundTag":" proxy"})"),
                                   json::parse(R"({"ip":["10.0.0.0/8"],"outboundTag":"proxy","port":"80"})")};
  const json out = rules_of(build_tun_config(1080, rules, kResolver));
  // "Proxy" and " proxy" get no copy. The third rule's copy replaces port 80 with 443 and adds udp
  // and block: 3 fixed + 3 rules + 1 copy = 7.
  ASSERT_EQ(out.size(), 7u);
  EXPECT_EQ(out[2], rules[0]);
  EXPECT_EQ(out[3], rules[1]);
  EXPECT_EQ(out[4], json::parse(R"({"ip":["10.0.0.0/8"],"network":"udp","outboundTag":"block","port":"443"})"));
  EXPECT_EQ(out[5], rules[2]);
}

TEST(TunConfig, ResolverAndPortAreTheOnlyInputs) {
  const json config = build_tun_config(1099, {}, "1.0.0.1");
  EXPECT_EQ(config["dns"], json::parse(R"({"servers":["1.0.0.1"],"tag":"dns-internal"})"));
  EXPECT_EQ(config["outbounds"][0]["settings"]["port"], 1099);
}

}  // namespace
}  // namespace velmora::xray

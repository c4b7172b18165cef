// The configurations the client builds start the stand-in core (which refuses what the real core refuses)
// and carry the connectivity check through the fake VPN server.
#include <fstream>

#include "standin_fixture.hpp"
#include "support/fake_vpn_server.hpp"
#include "support/loopback_client.hpp"
#include "support/ports.hpp"
#include "xray/main_config.hpp"
#include "xray/race_config.hpp"
#include "xray/share_link.hpp"
#include "xray/split_rules.hpp"
#include "xray/tun_config.hpp"

namespace velmora::test {
namespace {

using configs::json;
using xray::PairKind;
using xray::parse_share_link;
using xray::ShareLink;

const char* const kReality =
    "vless://5f2a1e3c-8d4b-4c6a-9e7f-1a2b3c4d5e6f@127.0.0.1:{port}?security=reality&type=tcp"
    "&flow=xtls-rprx-vision&sni=sni.example&fp=chrome&pbk=j-FyWZcWexG1V7TKkOh7Cois19z-DCoJXIZl6Nq11qo"
    "&sid=6ba85179e30d4fc2#Reality";
const char* const kTlsXhttp =
    "vless://5f2a1e3c-8d4b-4c6a-9e7f-1a2b3c4d5e6f@127.0.0.1:{port}?security=tls&type=xhttp&sni=cdn.example"
    "&fp=firefox&alpn=h2%2Chttp%2F1.1&host=cdn.example&path=%2Fx&mode=auto#CDN";
const char* const kHysteria =
    "hy2://hy-auth@127.0.0.1:{port}?sni=hy.example"
    "&pinSHA256=93:98:94:13:86:C6:D0:19:0E:8E:57:8A:7F:73:E4:1C:DB:22:94:7C:74:E4:C8:F4:AD:1D:EA:61:D1:2F:80:42"
    "&obfs=salamander&obfs-password=secret#Hysteria";

std::string with_port(std::string link, std::uint16_t port) {
  link.replace(link.find("{port}"), 6, std::to_string(port));
  return link;
}

ShareLink parsed(const char* link, std::uint16_t port) {
  auto result = parse_share_link(with_port(link, port));
  EXPECT_TRUE(result.ok()) << link;
  return result.ok() ? *result : ShareLink{};
}

class ClientConfigs : public StandinTest {
 protected:
  // Tests running side by side need ports of their own.
  ClientConfigs() {
    server_.set_connectivity_host(configs::kCheckHost);
    context_.ports = xray::LocalPorts{ports_.socks, ports_.http, ports_.app, ports_.metrics};
  }

  // Starts the core on `config`, then sends the connectivity check through `inbound_port`.
  void expect_check_gets_through(const json& config, std::uint16_t inbound_port,
                                 std::vector<std::pair<std::string, std::string>> environment = {}) {
    auto core = start(config, std::move(environment));
    ASSERT_TRUE(is_ready(*core));
    LoopbackClient client(inbound_port);
    ASSERT_EQ(client.http_connect("check.test:443"), "HTTP/1.1 200 Connection established")
        << ::testing::PrintToString(core->lines());
    ASSERT_TRUE(client.send("GET /generate_204 HTTP/1.1\r\nHost: check.test\r\n\r\n"));
    auto answer = client.receive_until("\r\n\r\n");
    ASSERT_TRUE(answer.has_value());
    EXPECT_TRUE(answer->starts_with("HTTP/1.1 204 "));
  }

  xray::BuildContext context_{false, true, {"1.1.1.1", configs::kCheckUrl}};
  FakeVpnServer server_;
  configs::LocalPorts ports_ = configs::free_local_ports();
};

TEST_F(ClientConfigs, MainConfigurationsOfEveryKindGetThrough) {
  std::uint16_t a = server_.add_port(Behaviour::ok());
  std::uint16_t b = server_.add_port(Behaviour::ok());
  Prefs exclude;
  exclude.split = {SplitMode::Exclude, {"example.com", "10.0.0.0/8", "2001:db8::1"}, {"C:\\Apps\\Tool.EXE"}};
  Prefs include;
  include.split = {SplitMode::Include, {"check.test"}, {"browser.exe"}};
  Prefs debug;
  debug.debug = true;

  struct Case {
    const char* name;
    std::vector<ShareLink> links;
    PairKind pair;
    bool split_hello;
    Prefs prefs;
  };
  const Case cases[] = {
      {"reality", {parsed(kReality, a)}, PairKind::Single, false, {}},
      {"reality, split hello", {parsed(kReality, a)}, PairKind::Single, true, {}},
      {"tls xhttp", {parsed(kTlsXhttp, a)}, PairKind::Single, false, {}},
      {"hysteria", {parsed(kHysteria, a)}, PairKind::Single, false, {}},
      {"speed balancer",
       {parsed(kReality, a), parsed(kHysteria, b), parsed(kTlsXhttp, a)},
       PairKind::Single,
       false,
       {}},
      {"hybrid", {parsed(kReality, a), parsed(kHysteria, b)}, PairKind::Hybrid, false, {}},
      {"chain, split hello", {parsed(kReality, a), parsed(kHysteria, b)}, PairKind::Chain, true, {}},
      {"exclude split", {parsed(kReality, a)}, PairKind::Single, false, exclude},
      {"include split, balancer", {parsed(kReality, a), parsed(kReality, b)}, PairKind::Single, false, include},
      {"troubleshooting", {parsed(kReality, a)}, PairKind::Single, false, debug},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto built = xray::build_main_config(c.links, c.pair, c.split_hello, c.prefs, context_);
    ASSERT_TRUE(built.ok());
    expect_check_gets_through(built->config, ports_.app);
  }
}

TEST_F(ClientConfigs, TheAdRuleFindsTheListTheClientPointsTheCoreAt) {
  std::uint16_t port = server_.add_port(Behaviour::ok());
  auto resources = dir_.path() / "resources";
  std::filesystem::create_directories(resources);
  std::ofstream(resources / "ads.dat") << "ads.example\n";
  Prefs prefs;
  prefs.blockAds = true;
  auto context = context_;
  context.ad_list_available = true;
  auto built = xray::build_main_config({parsed(kReality, port)}, PairKind::Single, false, prefs, context);
  ASSERT_TRUE(built.ok());
  expect_check_gets_through(built->config, ports_.app, {{"XRAY_LOCATION_ASSET", resources.string()}});
}

TEST_F(ClientConfigs, ARaceConfigurationGetsThroughEveryRoute) {
  std::uint16_t a = server_.add_port(Behaviour::ok());
  std::uint16_t b = server_.add_port(Behaviour::need_split_hello());
  std::vector<std::uint16_t> ports{test::reserve_port(), test::reserve_port(), test::reserve_port()};
  json config = xray::build_race_config(
      {{parsed(kReality, a), false}, {parsed(kHysteria, a), true}, {parsed(kReality, b), true}}, ports);
  auto core = start(config);
  ASSERT_TRUE(is_ready(*core));
  for (std::uint16_t port : ports) {
    LoopbackClient client(port);
    EXPECT_EQ(client.http_connect("check.test:443"), "HTTP/1.1 200 Connection established") << port;
  }
}

TEST_F(ClientConfigs, TheFullDeviceTemplateStarts) {
  Prefs include;
  include.split = {SplitMode::Include, {"example.com", "192.168.0.0/16"}, {"browser.exe"}};
  json config = xray::build_tun_config(1080, xray::split_rules(include.split), "1.1.1.1");
  auto core = start(config);
  EXPECT_TRUE(is_ready(*core));
}

}  // namespace
}  // namespace velmora::test

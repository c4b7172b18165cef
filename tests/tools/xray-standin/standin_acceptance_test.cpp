// The stand-in refuses at start exactly what the real core refuses, so a test with it catches a configuration
// the real core would not run.
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

#include "standin_fixture.hpp"
#include "support/loopback_client.hpp"
#include "support/ports.hpp"

namespace velmora::test {
namespace {

using configs::json;
using ::testing::HasSubstr;

// The outbound "proxy" of the single-route configuration.
json& proxy(json& config) { return config["outbounds"][0]; }
// The streamSettings of the first outbound.
json& stream(json& config) { return proxy(config)["streamSettings"]; }
// The first user of the first vnext server, where `flow` and `encryption` live.
json& user(json& config) { return proxy(config)["settings"]["vnext"][0]["users"][0]; }
// The routing rules, which the cases extend with `push_back`.
json& rules(json& config) { return config["routing"]["rules"]; }

// The configuration is built from ports at run time, so each run of a case gets free ports of its
// own.
struct AcceptanceCase {
  const char* name;
  std::function<json(const configs::LocalPorts&)> config;
  // Empty: the core starts. Otherwise a text of its start-failure line.
  std::optional<std::string> refusal;
};

// The base configuration: a single route whose VLESS reality outbound, tagged proxy, targets
// server port 443.
json single(const configs::LocalPorts& ports) {
  return configs::single_route_config(ports, configs::vless_reality_outbound("proxy", 443));
}

// Turns an edit into a configuration factory. `change` is captured by value, so the returned
// function stays valid after the argument is gone.
std::function<json(const configs::LocalPorts&)> single_with(std::function<void(json&)> change) {
  return [change](const configs::LocalPorts& ports) {
    json config = single(ports);
    change(config);
    return config;
  };
}

// Same as `single_with`, on a single route whose outbound is hysteria.
std::function<json(const configs::LocalPorts&)> hysteria_with(std::function<void(json&)> change) {
  return [change](const configs::LocalPorts& ports) {
    json config = configs::single_route_config(ports, configs::hysteria_outbound("proxy", 443));
    change(config);
    return config;
  };
}

// Same as `single_with`, on a single route whose outbound is VLESS over TLS and xhttp.
std::function<json(const configs::LocalPorts&)> xhttp_with(std::function<void(json&)> change) {
  return [change](const configs::LocalPorts& ports) {
    json config = configs::single_route_config(ports, configs::vless_tls_xhttp_outbound("proxy", 443));
    change(config);
    return config;
  };
}

// Each refusal text only needs to appear within the failure line, so one short word identifies the
// check that fired.
const AcceptanceCase kCases[] = {
    // What the client writes, accepted.
    {"single_reality_tcp_vision", single, std::nullopt},
    {"tls_xhttp_with_alpn_and_xmux_strings", xhttp_with([](json&) {}), std::nullopt},
    {"hysteria_with_salamander_and_pins", hysteria_with([](json& c) {
       // Two pins separated by a comma, one in uppercase with colons and one in plain lowercase,
       // so both spellings must be accepted.
       stream(c)["tlsSettings"]["pinnedPeerCertSha256"] =
           "93:98:94:13:86:C6:D0:19:0E:8E:57:8A:7F:73:E4:1C:DB:22:94:7C:74:E4:C8:F4:AD:1D:EA:61:D1:2F:80:42,"
           "9398941386c6d0190e8e578a7f73e41cdb22947c74e4c8f4ad1dea61d12f8042";
     }),
     std::nullopt},
    {"balancer_with_burst_observatory",
     [](const configs::LocalPorts& p) {
       // A balancer over two servers, on ports 443 and 8443.
       return configs::balancer_config(p, {443, 8443});
     },
     std::nullopt},
    {"chain_through_split_hello", [](const configs::LocalPorts& p) { return configs::chain_config(p, 443, 8443); },
     std::nullopt},
    {"race",
     [](const configs::LocalPorts& p) {
       // The race configuration takes only the socks and http ports as its local listeners.
       return configs::race_config({p.socks, p.http}, {443, 8443});
     },
     std::nullopt},
    {"full_device_template", [](const configs::LocalPorts&) { return configs::tun_template(1080); }, std::nullopt},
    {"reality_empty_short_id_and_spider_x", single_with([](json& c) {
       // Empty values are accepted here, while a malformed shortId or spiderX is refused further
       // down.
       stream(c)["realitySettings"]["shortId"] = "";
       stream(c)["realitySettings"]["spiderX"] = "";
     }),
     std::nullopt},
    {"fingerprint_in_capitals", single_with([](json& c) { stream(c)["realitySettings"]["fingerprint"] = "Firefox"; }),
     std::nullopt},
    {"vless_without_flow", single_with([](json& c) { user(c).erase("flow"); }), std::nullopt},
    {"split_rules_with_ip_blocks_and_process", single_with([](json& c) {
       // The dns section declares the tag dns-internal. That is why the inboundTag rule below is
       // accepted here but refused in unknown_inbound_in_rule.
       c["routing"]["domainStrategy"] = "IPIfNonMatch";
       c["dns"] = {{"servers", {"1.1.1.1"}}, {"tag", "dns-internal"}};
       rules(c).push_back({{"inboundTag", {"dns-internal"}}, {"outboundTag", "proxy"}});
       rules(c).push_back({{"domain", {"domain:example.com"}}, {"outboundTag", "direct"}});
       // The leading zero in the prefix "/08" is accepted, whereas a leading zero in an address
       // octet is refused further down.
       rules(c).push_back({{"ip", {"10.0.0.0/08", "192.168.1.7", "2001:db8::/32"}}, {"outboundTag", "direct"}});
       // Process names that differ only in case are both accepted.
       rules(c).push_back({{"process", {"App", "app"}}, {"outboundTag", "direct"}});
     }),
     std::nullopt},

    // What the real core refuses.
    {"hysteria_version_1", hysteria_with([](json& c) { proxy(c)["settings"]["version"] = 1; }), "version != 2"},
    {"hysteria_settings_version_3", hysteria_with([](json& c) { stream(c)["hysteriaSettings"]["version"] = 3; }),
     "version != 2"},
    {"hysteria_bad_pin", hysteria_with([](json& c) { stream(c)["tlsSettings"]["pinnedPeerCertSha256"] = "abcd"; }),
     "pinnedPeerCertSha256"},
    {"vless_unknown_flow", single_with([](json& c) { user(c)["flow"] = "xtls-rprx-direct"; }), "flow"},
    {"vless_without_encryption", single_with([](json& c) { user(c).erase("encryption"); }), "encryption"},
    {"reality_short_id_too_long",
     single_with([](json& c) { stream(c)["realitySettings"]["shortId"] = "0123456789abcdef0"; }), "shortId"},
    {"reality_short_id_odd_length", single_with([](json& c) { stream(c)["realitySettings"]["shortId"] = "abc"; }),
     "shortId"},
    {"reality_short_id_not_hex", single_with([](json& c) { stream(c)["realitySettings"]["shortId"] = "0g"; }),
     "shortId"},
    {"reality_public_key_too_short", single_with([](json& c) { stream(c)["realitySettings"]["publicKey"] = "abc"; }),
     "publicKey"},
    {"reality_public_key_padded",
     single_with([](json& c) { stream(c)["realitySettings"]["publicKey"] = std::string(configs::kPublicKey) + "="; }),
     "publicKey"},
    {"reality_public_key_standard_alphabet", single_with([](json& c) {
       // '+' belongs only to the standard base64 alphabet, not the URL-safe one, so the key is
       // refused even though its length is unchanged.
       std::string key = configs::kPublicKey;
       key[0] = '+';
       stream(c)["realitySettings"]["publicKey"] = key;
     }),
     "publicKey"},
    {"reality_spider_x_without_slash", single_with([](json& c) { stream(c)["realitySettings"]["spiderX"] = "crawl"; }),
     "spiderX"},
    {"reality_fingerprint_unsafe", single_with([](json& c) { stream(c)["realitySettings"]["fingerprint"] = "unsafe"; }),
     "fingerprint"},
    {"reality_fingerprint_hellogolang",
     single_with([](json& c) { stream(c)["realitySettings"]["fingerprint"] = "hellogolang"; }), "fingerprint"},
    {"reality_fingerprint_unknown",
     single_with([](json& c) { stream(c)["realitySettings"]["fingerprint"] = "netscape"; }), "fingerprint"},
    {"tls_fingerprint_unknown", xhttp_with([](json& c) { stream(c)["tlsSettings"]["fingerprint"] = "netscape"; }),
     "fingerprint"},
    {"tls_allow_insecure", xhttp_with([](json& c) { stream(c)["tlsSettings"]["allowInsecure"] = true; }),
     "allowInsecure"},
    {"xmux_concurrency_and_connections", xhttp_with([](json& c) {
       // `maxConcurrency` together with `maxConnections` is refused, and the failure line names
       // `maxConcurrency`.
       stream(c)["xhttpSettings"]["xmux"] = {{"maxConcurrency", "16-32"}, {"maxConnections", 4}};
     }),
     "maxConcurrency"},
    {"ip_prefix_with_sign", single_with([](json& c) {
       // A sign before the prefix length is refused.
       rules(c).push_back({{"ip", {"10.0.0.0/+8"}}, {"outboundTag", "direct"}});
     }),
     "invalid IP"},
    {"ip_prefix_too_long", single_with([](json& c) {
       // 33 is longer than an IPv4 address's 32 bits.
       rules(c).push_back({{"ip", {"10.0.0.0/33"}}, {"outboundTag", "direct"}});
     }),
     "invalid IP"},
    {"ip_address_out_of_range", single_with([](json& c) {
       // An octet above 255 is refused.
       rules(c).push_back({{"ip", {"10.0.0.256"}}, {"outboundTag", "direct"}});
     }),
     "invalid IP"},
    {"ip_address_with_leading_zero", single_with([](json& c) {
       // A leading zero in an address octet is refused.
       rules(c).push_back({{"ip", {"10.0.0.01"}}, {"outboundTag", "direct"}});
     }),
     "invalid IP"},
    {"balancer_empty_selector",
     [](const configs::LocalPorts& p) {
       // A valid balancer with one server, whose selector is then emptied.
       json c = configs::balancer_config(p, {443});
       c["routing"]["balancers"][0]["selector"] = json::array();
       return c;
     },
     "selector"},
    {"rule_without_target", single_with([](json& c) {
       // The rule has a matcher but neither target.
       rules(c).push_back({{"network", "tcp"}});
     }),
     "neither outboundTag nor balancerTag"},
    {"rule_without_matcher", single_with([](json& c) {
       // The rule has a target but nothing to match.
       rules(c).push_back({{"outboundTag", "direct"}});
     }),
     "no effective fields"},
    {"ad_list_missing", single_with([](json& c) {
       // With no asset folder set and no list beside the executable, ads.dat cannot be found.
       rules(c).push_back({{"domain", {"ext:ads.dat:category-ads-all"}}, {"outboundTag", "block"}});
     }),
     "ads.dat"},

    // The stand-in's own checks between the parts of a configuration.
    {"duplicate_outbound_tag", single_with([](json& c) {
       // The base configuration already has an outbound tagged direct; other cases route to it.
       c["outbounds"].push_back({{"tag", "direct"}, {"protocol", "freedom"}});
     }),
     "duplicate outbound tag"},
    {"unknown_outbound_in_rule", single_with([](json& c) {
       rules(c).push_back({{"network", "tcp"}, {"outboundTag", "nowhere"}});
     }),
     "unknown outboundTag"},
    {"unknown_balancer_in_rule", single_with([](json& c) {
       rules(c).push_back({{"network", "tcp"}, {"balancerTag", "fastest"}});
     }),
     "unknown balancerTag"},
    {"unknown_inbound_in_rule", single_with([](json& c) {
       // The same rule that the split-rule case accepts, but here no dns section declares the tag.
       rules(c).push_back({{"inboundTag", {"dns-internal"}}, {"outboundTag", "proxy"}});
     }),
     "unknown inboundTag"},
    {"unknown_dialer_proxy", single_with([](json& c) {
       // The single-route configuration has no outbound tagged split-hello.
       stream(c)["sockopt"] = {{"dialerProxy", "split-hello"}};
     }),
     "unknown dialerProxy"},
    {"dialer_proxy_itself", single_with([](json& c) {
       // An outbound that dials through itself.
       stream(c)["sockopt"] = {{"dialerProxy", "proxy"}};
     }),
     "leads back to itself"},
    {"dialer_proxy_loop",
     [](const configs::LocalPorts& p) {
       json c = configs::chain_config(p, 443, 8443);
       // Making the fourth outbound of the chain dial through proxy closes a cycle that passes
       // through more than one outbound.
       c["outbounds"][3]["streamSettings"]["sockopt"]["dialerProxy"] = "proxy";
       return c;
     },
     "leads back to itself"},
    {"inbound_port_zero", single_with([](json& c) { c["inbounds"][1]["port"] = 0; }), "invalid port"},
    {"inbound_port_too_large", single_with([](json& c) { c["inbounds"][1]["port"] = 70000; }), "invalid port"},
    {"server_port_zero", single_with([](json& c) { proxy(c)["settings"]["vnext"][0]["port"] = 0; }),
     "invalid server address or port"},
};

// Each kCases entry becomes a test instance of its own.
class StandinAcceptance : public StandinTest, public ::testing::WithParamInterface<AcceptanceCase> {};

TEST_P(StandinAcceptance, StartsOrRefusesLikeTheRealCore) {
  const AcceptanceCase& c = GetParam();
  // Fresh ports for each case, so cases can run side by side.
  auto core = start(c.config(configs::free_local_ports()));
  if (!c.refusal) {
    EXPECT_TRUE(is_ready(*core));
    return;
  }
  // A refused case must exit on its own with status 23. Its last output line must carry both the
  // common start-failure prefix and the case's refusal text.
  auto status = core->wait_exit();
  ASSERT_TRUE(status.has_value());
  ASSERT_TRUE(WIFEXITED(*status));
  EXPECT_EQ(WEXITSTATUS(*status), 23);
  auto lines = core->all_lines();
  ASSERT_FALSE(lines.empty());
  EXPECT_THAT(lines.back(), HasSubstr("Failed to start: main: failed to load config files: ["));
  EXPECT_THAT(lines.back(), HasSubstr(*c.refusal));
}

// The case name becomes the test name, which is why names in kCases use only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Configurations, StandinAcceptance, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(StandinTest, RefusesAFileThatIsNotJson) {
  StandinProcess::Options options;
  options.config = dir_.path() / "config.json";
  // The JSON is cut off after its first bracket, so parsing fails before any check of content.
  std::ofstream(options.config) << "{\"inbounds\": [";
  StandinProcess core(options);
  auto status = core.wait_exit();
  ASSERT_TRUE(status && WIFEXITED(*status));
  EXPECT_EQ(WEXITSTATUS(*status), 23);
  EXPECT_THAT(core.all_lines().back(), HasSubstr("failed to parse json config"));
}

TEST_F(StandinTest, RefusesToStartWhenAPortIsTaken) {
  // Repeated for the http inbound and for the metrics listener: either one taken must stop the
  // start.
  for (bool metrics : {false, true}) {
    auto ports = configs::free_local_ports();
    std::uint16_t taken = metrics ? ports.metrics : ports.http;
    // A listener on the port, as another program would hold it.
    const int holder = test::bind_loopback(taken, false);
    ASSERT_GE(holder, 0);
    ASSERT_EQ(::listen(holder, 1), 0);

    auto core = start(single(ports));
    // The holder is closed only after the core has exited, so the port stays taken for the whole
    // start.
    auto status = core->wait_exit();
    ::close(holder);
    ASSERT_TRUE(status && WIFEXITED(*status));
    EXPECT_EQ(WEXITSTATUS(*status), 23);
    auto lines = core->all_lines();
    EXPECT_THAT(lines.back(), HasSubstr("Failed to start: main: failed to start server"));
    EXPECT_THAT(lines.back(),
                HasSubstr("listen tcp 127.0.0.1:" + std::to_string(taken) + ": bind: address already in use"));
    // The failure comes before anything is reported as started.
    EXPECT_THAT(lines, ::testing::Not(::testing::Contains(HasSubstr("started"))));
  }
}

TEST_F(StandinTest, FindsTheAdListInTheAssetFolderOrBesideItself) {
  configs::LocalPorts ports = configs::free_local_ports();
  json config = single(ports);
  // The rule refers to the list by file name, so the core has to locate ads.dat at start.
  rules(config).push_back({{"domain", {"ext:ads.dat:category-ads-all"}}, {"outboundTag", "block"}});

  auto assets = dir_.path() / "assets";
  std::filesystem::create_directories(assets);
  // The list includes a comment line that must not stop the start.
  std::ofstream(assets / "ads.dat") << "# ad servers\nads.example\n";
  {
    auto core = start(config, {{"XRAY_LOCATION_ASSET", assets.string()}});
    ASSERT_TRUE(is_ready(*core));
    LoopbackClient client(ports.socks);
    // Reply code 1, a general failure in SOCKS5, because the connection is sent to the block
    // outbound.
    EXPECT_EQ(client.socks5_connect("banner.ads.example", 443), 1u);
    // Confirms the failure came from the ad rule and not from a dial error.
    EXPECT_TRUE(core->wait_for_line("taking detour [block] for [tcp:banner.ads.example:443]"));
  }
  {
    // A copy of the executable with the list beside it, as the client ships it.
    auto beside = dir_.path() / "bin";
    std::filesystem::create_directories(beside);
    // No XRAY_LOCATION_ASSET here: the copy must find ads.dat in its own folder.
    std::filesystem::copy_file(standin_executable(), beside / "xray");
    std::filesystem::copy_file(assets / "ads.dat", beside / "ads.dat");
    StandinProcess::Options options;
    options.executable = beside / "xray";
    // The configuration is written to a file of its own, which the process reads through
    // `options.config`.
    options.config = configs::write_config(dir_.path(), config, "beside.json");
    StandinProcess core(options);
    EXPECT_TRUE(is_ready(core));
  }
}

}  // namespace
}  // namespace velmora::test

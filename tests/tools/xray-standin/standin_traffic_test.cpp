// Traffic through the stand-in core and the fake VPN server: inbounds, routing, server outbounds, chains,
// the balancer, statistics and metrics.
#include "standin_fixture.hpp"
#include "support/fake_vpn_server.hpp"
#include "support/loopback_client.hpp"
#include "support/ports.hpp"
#include "support/tcp_server.hpp"
#include "support/test_ca.hpp"

namespace velmora::test {
namespace {

using configs::json;
using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::SizeIs;

// Every CONNECT in these tests targets this host and port. The chain and balancer tests also
// expect it as the destination the fake server records.
const std::string kCheckHostPort = "check.test:443";

class StandinTraffic : public StandinTest {
 protected:
  StandinTraffic() { server_.set_connectivity_host(configs::kCheckHost); }

  // The connectivity check through the core's HTTP inbound on `port`: the status line of its answer,
  // or the step that failed.
  static std::string check_through(std::uint16_t port) {
    LoopbackClient client(port);
    const auto tunnel = client.http_connect(kCheckHostPort);
    // Any other tunnel reply comes back with a prefix, for example "tunnel: no answer" when
    // nothing arrived, so a failed expectation shows which step broke.
    if (tunnel != "HTTP/1.1 200 Connection established") return "tunnel: " + tunnel.value_or("no answer");
    if (!client.send("GET /generate_204 HTTP/1.1\r\nHost: check.test\r\n\r\n")) return "request not sent";
    const auto answer = client.receive_until("\r\n\r\n");
    // Only the text up to the first CRLF of the answer, its status line, is returned.
    return answer ? answer->substr(0, answer->find("\r\n")) : "no answer";
  }

  // Each test adds ports to it with a Behaviour, then reads back the handshakes and traffic
  // recorded per port.
  FakeVpnServer server_;
  // The echo server is the destination SOCKS clients reach through the core.
  test::EchoServer echo_;
  // Local ports for the config's inbounds and metrics endpoint. They are taken once per test and
  // shared by every core a test starts.
  configs::LocalPorts ports_ = configs::free_local_ports();
};

// One SOCKS connection is relayed to the echo server through the proxy outbound, then two
// connectivity checks run through the HTTP and app inbounds. The test checks the single handshake,
// the metrics byte counts, the answer count and the routing lines.
TEST_F(StandinTraffic, CarriesSocksAndHttpThroughTheServerAndCountsIt) {
  std::uint16_t server_port = server_.add_port(Behaviour::ok());
  auto core = start(configs::single_route_config(ports_, configs::vless_reality_outbound("proxy", server_port)));
  ASSERT_TRUE(is_ready(*core));

  const std::string payload = "payload over socks, relayed by the fake server";
  {
    LoopbackClient client(ports_.socks);
    // Zero is the SOCKS reply code expected on success; the fallback test expects a non-zero one.
    ASSERT_EQ(client.socks5_connect("127.0.0.1", echo_.port()), 0u);
    ASSERT_TRUE(client.send(payload));
    EXPECT_EQ(client.receive_exactly(payload.size()), payload);
  }
  auto handshakes = server_.handshakes(server_port);
  ASSERT_THAT(handshakes, SizeIs(1));
  EXPECT_EQ(handshakes[0].destination, "127.0.0.1:" + std::to_string(echo_.port()));
  EXPECT_EQ(handshakes[0].tag, "proxy");
  EXPECT_EQ(handshakes[0].protocol, "vless");
  EXPECT_EQ(handshakes[0].security, "reality");
  EXPECT_EQ(handshakes[0].transport, "tcp");
  EXPECT_EQ(handshakes[0].user, configs::kUserId);
  EXPECT_EQ(handshakes[0].sni, "sni.example");
  EXPECT_EQ(handshakes[0].flow, "xtls-rprx-vision");
  EXPECT_EQ(handshakes[0].obfs, "none");
  EXPECT_FALSE(handshakes[0].split_hello);

  auto vars = debug_vars(ports_.metrics);
  ASSERT_TRUE(vars.has_value());
  // The echo server returns the payload unchanged, so uplink and downlink both count its exact
  // length.
  EXPECT_EQ((*vars)["stats"]["outbound"]["proxy"]["uplink"], payload.size());
  EXPECT_EQ((*vars)["stats"]["outbound"]["proxy"]["downlink"], payload.size());
  EXPECT_TRUE((*vars)["memstats"]["Alloc"].is_number_unsigned());
  EXPECT_EQ((*vars)["cmdline"][1], "run");
  // Without a balancer no observatory member is expected; the balancer tests wait for it to fill.
  EXPECT_FALSE(vars->contains("observatory"));

  EXPECT_THAT(check_through(ports_.http), ::testing::StartsWith("HTTP/1.1 204 "));
  {
    // This is an absolute-form GET instead of a CONNECT, which is why its routing line shows port
    // 80.
    LoopbackClient client(ports_.app);
    ASSERT_TRUE(client.send("GET http://check.test/generate_204 HTTP/1.1\r\nHost: check.test\r\n\r\n"));
    EXPECT_TRUE(client.receive_all().starts_with("HTTP/1.1 204 "));
  }
  // Two answers are expected: one from check_through over the HTTP inbound, one from the GET on
  // the app inbound.
  EXPECT_EQ(server_.traffic(server_port).connectivity_answers, 2u);
  EXPECT_TRUE(core->wait_for_line("taking detour [proxy] for [tcp:check.test:443] from inbound [http-in]"));
  EXPECT_TRUE(core->wait_for_line("taking detour [proxy] for [tcp:check.test:80] from inbound [app-in]"));
  EXPECT_EQ(http_get(ports_.metrics, "/debug/other")->first, 404u);
}

// Each server port gets a fresh core. An HTTPS request runs over the tunnelled socket and is
// verified against the test CA. The ok port must give 204 and the answer_status(503) port must
// give 503.
TEST_F(StandinTraffic, ProbesTheConnectivityUrlOverHttpsLikeTheClient) {
  const test::TestCa& ca = test::TestCa::shared();
  const test::ServerCert identity = ca.issue({configs::kCheckHost});
  server_.set_tls_identity(identity.cert_pem, identity.key_pem);
  std::uint16_t ok_port = server_.add_port(Behaviour::ok());
  std::uint16_t status_port = server_.add_port(Behaviour::answer_status(503));
  for (auto [port, status] : {std::pair{ok_port, 204u}, std::pair{status_port, 503u}}) {
    auto core = start(configs::single_route_config(ports_, configs::vless_reality_outbound("proxy", port)));
    ASSERT_TRUE(is_ready(*core));
    LoopbackClient client(ports_.app);
    ASSERT_EQ(client.http_connect(kCheckHostPort), "HTTP/1.1 200 Connection established");
    EXPECT_EQ(https_get_status(client.fd(), configs::kCheckHost, "/generate_204", ca.ca_pem()), status);
  }
}

// Each behaviour makes the dial fail in its own way. For each one, the CONNECT must get 503, a
// warning must name the server's address, and no Info line may appear.
TEST_F(StandinTraffic, AFailedServerDialIsAnsweredWithAnErrorAndAWarningNamingTheServer) {
  struct Case {
    const char* name;
    Behaviour behaviour;
  };
  const Case cases[] = {
      {"refuse", Behaviour::refuse()},
      {"reject", Behaviour::reject()},
      {"need-user", Behaviour::need_user("someone-else")},
      {"need-split-hello", Behaviour::need_split_hello()},
  };
  for (const auto& c : cases) {
    std::uint16_t port = server_.add_port(c.behaviour);
    json config = configs::single_route_config(ports_, configs::vless_reality_outbound("proxy", port));
    // The level is set to warning so that the absence of [Info] lines can be checked.
    config["log"]["loglevel"] = "warning";
    auto core = start(config);
    ASSERT_TRUE(is_ready(*core)) << c.name;
    LoopbackClient client(ports_.app);
    EXPECT_EQ(client.http_connect(kCheckHostPort), "HTTP/1.1 503 Service Unavailable") << c.name;
    EXPECT_TRUE(core->wait_for_line("failed to dial 127.0.0.1:" + std::to_string(port))) << c.name;
    auto lines = core->lines();
    EXPECT_THAT(lines, Contains(HasSubstr("[Warning] ["))) << c.name;
    EXPECT_THAT(lines, Not(Contains(HasSubstr("[Info]")))) << c.name;
  }
}

TEST_F(StandinTraffic, AnUntaggedOutboundIsNeverTakenForADialer) {
  std::uint16_t server_port = server_.add_port(Behaviour::ok());
  json config = configs::single_route_config(ports_, configs::vless_reality_outbound("proxy", server_port));
  // This blackhole outbound has no tag and is appended after the tagged proxy; the CONNECT must
  // still go through the proxy.
  config["outbounds"].push_back({{"protocol", "blackhole"}});
  auto core = start(config);
  ASSERT_TRUE(is_ready(*core));
  EXPECT_EQ(LoopbackClient(ports_.app).http_connect(kCheckHostPort), "HTTP/1.1 200 Connection established");
}

TEST_F(StandinTraffic, ASilentServerLeavesTheClientWaiting) {
  std::uint16_t port = server_.add_port(Behaviour::blackhole());
  auto core = start(configs::single_route_config(ports_, configs::vless_reality_outbound("proxy", port)));
  ASSERT_TRUE(is_ready(*core));
  LoopbackClient client(ports_.app);
  // Sent raw instead of with http_connect, since no answer is expected to arrive.
  ASSERT_TRUE(client.send("CONNECT check.test:443 HTTP/1.1\r\n\r\n"));
  // Waiting for the handshake ensures the request reached the server before the client's silence
  // is checked.
  ASSERT_TRUE(server_.wait_for_handshakes(1, port));
  // The client's own deadline decides: the core neither answers nor gives up first.
  EXPECT_TRUE(client.silent());
}

TEST_F(StandinTraffic, RoutesEachConnectionByTheFirstMatchingRule) {
  std::uint16_t server_port = server_.add_port(Behaviour::ok());
  std::string echo_port = std::to_string(echo_.port());
  // Rules are tried in order, and each case's routing log line shows which outbound was taken.
  json rules = {
      {{"domain", {"domain:blocked.test"}}, {"outboundTag", "block"}},
      {{"domain", {"full:exact.test"}}, {"outboundTag", "direct"}},
      {{"domain", {"middle"}}, {"outboundTag", "block"}},
      {{"process", {"curl"}}, {"outboundTag", "block"}},
      {{"ip", {"127.0.0.0/8"}}, {"port", echo_port}, {"outboundTag", "direct"}},
      {{"network", "tcp"}, {"port", "1-100"}, {"outboundTag", "block"}},
  };
  auto core = start(configs::single_route_config(ports_, configs::vless_reality_outbound("proxy", server_port), rules));
  ASSERT_TRUE(is_ready(*core));

  struct Case {
    std::string host;
    std::uint16_t port;
    std::uint16_t inbound;
    std::string outbound;
  };
  const Case cases[] = {
      {"blocked.test", 443, ports_.socks, "block"},        {"ads.Blocked.Test", 443, ports_.socks, "block"},
      {"notblocked.test", 443, ports_.socks, "proxy"},     {"exact.test", 443, ports_.socks, "direct"},
      {"www.exact.test", 443, ports_.socks, "proxy"},      {"the-middle-one.test", 443, ports_.socks, "block"},
      {"127.0.0.1", echo_.port(), ports_.socks, "direct"}, {"127.0.0.1", 443, ports_.socks, "proxy"},
      {"localhost", echo_.port(), ports_.socks, "proxy"},  {"plain.test", 80, ports_.socks, "block"},
      {"blocked.test", 443, ports_.app, "proxy"},
  };
  for (const auto& c : cases) {
    std::string inbound = c.inbound == ports_.app ? "app-in" : "socks-in";
    std::string target = c.host + ":" + std::to_string(c.port);
    if (c.inbound == ports_.app) {
      // The answer is not checked here; only the routing log line decides the case.
      LoopbackClient(c.inbound).http_connect(target);
    } else {
      LoopbackClient(c.inbound).socks5_connect(c.host, c.port);
    }
    EXPECT_TRUE(core->wait_for_line("taking detour [" + c.outbound + "] for [tcp:" + target + "] from inbound [" +
                                    inbound + "]"))
        << target << " from " << inbound;
  }
}

TEST_F(StandinTraffic, IpRulesSeeLocalhostAsLoopbackOnlyWithIpIfNonMatch) {
  std::uint16_t server_port = server_.add_port(Behaviour::ok());
  json rules = {{{"ip", {"127.0.0.1"}}, {"outboundTag", "direct"}}};
  for (auto [strategy, outbound] : {std::pair{"AsIs", "proxy"}, std::pair{"IPIfNonMatch", "direct"}}) {
    json config = configs::single_route_config(ports_, configs::vless_reality_outbound("proxy", server_port), rules);
    config["routing"]["domainStrategy"] = strategy;
    auto core = start(config);
    ASSERT_TRUE(is_ready(*core));
    LoopbackClient(ports_.socks).socks5_connect("localhost", echo_.port());
    EXPECT_TRUE(core->wait_for_line("taking detour [" + std::string(outbound) + "] for [tcp:localhost:")) << strategy;
  }
}

// The hop port gets need_split_hello and the exit port gets need_user("exit-auth"), yet the check
// must still succeed. The hop must record one handshake with the exit's address as destination,
// and the exit must record one with the check host.
TEST_F(StandinTraffic, AChainSendsTheExitHandshakeThroughTheHop) {
  std::uint16_t hop = server_.add_port(Behaviour::need_split_hello());
  std::uint16_t exit = server_.add_port(Behaviour::need_user("exit-auth"));
  auto core = start(configs::chain_config(ports_, hop, exit));
  ASSERT_TRUE(is_ready(*core));
  EXPECT_THAT(check_through(ports_.app), ::testing::StartsWith("HTTP/1.1 204 "));

  auto hop_handshakes = server_.handshakes(hop);
  ASSERT_THAT(hop_handshakes, SizeIs(1));
  EXPECT_EQ(hop_handshakes[0].destination, "127.0.0.1:" + std::to_string(exit));
  EXPECT_EQ(hop_handshakes[0].tag, "hop");
  EXPECT_EQ(hop_handshakes[0].user, "hop-user");
  EXPECT_TRUE(hop_handshakes[0].split_hello);
  auto exit_handshakes = server_.handshakes(exit);
  ASSERT_THAT(exit_handshakes, SizeIs(1));
  EXPECT_EQ(exit_handshakes[0].destination, kCheckHostPort);
  EXPECT_EQ(exit_handshakes[0].tag, "proxy");
  EXPECT_EQ(exit_handshakes[0].protocol, "hysteria");
  EXPECT_EQ(exit_handshakes[0].security, "tls");
  EXPECT_EQ(exit_handshakes[0].transport, "hysteria");
  EXPECT_EQ(exit_handshakes[0].sni, "hy.example");
  EXPECT_EQ(exit_handshakes[0].obfs, "salamander");
  EXPECT_FALSE(exit_handshakes[0].split_hello);
  EXPECT_EQ(server_.traffic(exit).connectivity_answers, 1u);
}

// Two inbounds each have their own outbound. A CONNECT on the second inbound must reach only the
// second server, and the log must use index 1 in both tags.
TEST_F(StandinTraffic, EachRaceInboundUsesItsOwnOutbound) {
  std::uint16_t first = server_.add_port(Behaviour::ok());
  std::uint16_t second = server_.add_port(Behaviour::ok());
  std::vector<std::uint16_t> inbounds{test::reserve_port(), test::reserve_port()};
  auto core = start(configs::race_config(inbounds, {first, second}));
  ASSERT_TRUE(is_ready(*core));
  LoopbackClient client(inbounds[1]);
  ASSERT_EQ(client.http_connect(kCheckHostPort), "HTTP/1.1 200 Connection established");
  EXPECT_THAT(server_.handshakes(second), SizeIs(1));
  EXPECT_THAT(server_.handshakes(first), SizeIs(0));
  EXPECT_TRUE(core->wait_for_line("taking detour [race-1] for [tcp:check.test:443] from inbound [race-in-1]"));
}

// True once the metrics' observatory member holds every tag in subjects; false when the metrics
// cannot be read.
bool pinged(std::uint16_t metrics_port, const std::vector<std::string>& subjects) {
  auto vars = debug_vars(metrics_port);
  if (!vars) return false;
  return std::all_of(subjects.begin(), subjects.end(),
                     [&](const std::string& tag) { return (*vars)["observatory"].contains(tag); });
}

// proxy-0 points at a refusing port and proxy-1 at an ok one. After the start-up pings, proxy-0
// must be marked dead and proxy-1 alive. SOCKS traffic must then go through proxy-1, with its one
// byte counted.
TEST_F(StandinTraffic, TheBalancerPicksALiveSubjectAfterThePingsAtStart) {
  std::uint16_t dead = server_.add_port(Behaviour::refuse());
  std::uint16_t live = server_.add_port(Behaviour::ok());
  auto core = start(configs::balancer_config(ports_, {dead, live}));
  ASSERT_TRUE(is_ready(*core));
  ASSERT_TRUE(eventually([&] { return pinged(ports_.metrics, {"proxy-0", "proxy-1"}); }));
  auto observatory = (*debug_vars(ports_.metrics))["observatory"];
  EXPECT_EQ(observatory["proxy-0"]["alive"], false);
  EXPECT_EQ(observatory["proxy-1"]["alive"], true);
  // The ping reached the server with the check URL's host.
  ASSERT_THAT(server_.handshakes(live), SizeIs(1));
  EXPECT_EQ(server_.handshakes(live)[0].destination, kCheckHostPort);

  LoopbackClient client(ports_.socks);
  ASSERT_EQ(client.socks5_connect("127.0.0.1", echo_.port()), 0u);
  ASSERT_TRUE(client.send("x"));
  EXPECT_EQ(client.receive_exactly(1), "x");
  EXPECT_TRUE(core->wait_for_line("taking detour [proxy-1] for [tcp:127.0.0.1:"));
  EXPECT_EQ((*debug_vars(ports_.metrics))["stats"]["outbound"]["proxy-1"]["uplink"], 1u);
}

// Both subjects refuse, so the SOCKS connect must fail, yet the routing log must still show the
// first subject, proxy-0, taken.
TEST_F(StandinTraffic, WithNoLiveSubjectTheBalancerFallsBack) {
  std::uint16_t first = server_.add_port(Behaviour::refuse());
  std::uint16_t second = server_.add_port(Behaviour::refuse());
  auto core = start(configs::balancer_config(ports_, {first, second}));
  ASSERT_TRUE(is_ready(*core));
  ASSERT_TRUE(eventually([&] { return pinged(ports_.metrics, {"proxy-0", "proxy-1"}); }));
  LoopbackClient client(ports_.socks);
  EXPECT_NE(client.socks5_connect("127.0.0.1", echo_.port()), 0u);
  EXPECT_TRUE(core->wait_for_line("taking detour [proxy-0] for [tcp:127.0.0.1:"));
}

// With the stats member removed from the config, the metrics must still serve stats, as an empty
// object.
TEST_F(StandinTraffic, MetricsWithoutStatisticsServeAnEmptyStatsMember) {
  std::uint16_t server_port = server_.add_port(Behaviour::ok());
  json config = configs::single_route_config(ports_, configs::vless_reality_outbound("proxy", server_port));
  config.erase("stats");
  auto core = start(config);
  ASSERT_TRUE(is_ready(*core));
  // The result is not checked; this connection only produces traffic before the metrics are read.
  LoopbackClient(ports_.socks).socks5_connect("127.0.0.1", echo_.port());
  auto vars = debug_vars(ports_.metrics);
  ASSERT_TRUE(vars.has_value());
  EXPECT_EQ((*vars)["stats"], json::object());
}

}  // namespace
}  // namespace velmora::test

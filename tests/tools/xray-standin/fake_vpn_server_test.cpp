#include "support/fake_vpn_server.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/loopback_client.hpp"
#include "support/ports.hpp"
#include "support/tcp_server.hpp"
#include "support/test_ca.hpp"

namespace velmora::test {
namespace {

using ::testing::SizeIs;

std::string tunnel_request(const std::string& destination, const std::string& user = "user-1",
                           bool split_hello = false) {
  return "CONNECT " + destination + " HTTP/1.1\r\nHost: " + destination +
         "\r\nX-Standin-Tag: proxy\r\nX-Standin-Protocol: vless\r\nX-Standin-Security: reality\r\n"
         "X-Standin-Transport: tcp\r\nX-Standin-User: " +
         user + "\r\nX-Standin-SNI: sni.example\r\nX-Standin-Flow: xtls-rprx-vision\r\nX-Standin-Obfs: none\r\n" +
         "X-Standin-Split-Hello: " + (split_hello ? "1" : "0") + "\r\n\r\n";
}

// The first line of the server's answer to a tunnel request.
std::optional<std::string> answer_line(LoopbackClient& client) {
  // When no complete head arrives, as with a server that closes without answering, the result is
  // nullopt, and the cases below compare against that.
  auto head = client.receive_until("\r\n\r\n");
  if (!head) return std::nullopt;
  // Keeps only the status line: "HTTP/1.1 200 Connection established\r\n\r\n" yields "HTTP/1.1 200
  // Connection established".
  return head->substr(0, head->find("\r\n"));
}

TEST(FakeVpnServerBehaviour, ParsesTheSpellingsTestsUse) {
  struct Case {
    const char* spelling;
    std::optional<Behaviour::Kind> kind;
  };
  // Spellings match exactly and in lower case ("OK" is refused). Forms with an argument need a
  // valid value after the colon ("slow:x" is refused, and status 99 is refused while 503 is
  // accepted). A form without an argument takes none ("ok:1" is refused).
  const Case cases[] = {
      {"ok", Behaviour::Kind::Ok},
      {"refuse", Behaviour::Kind::Refuse},
      {"blackhole", Behaviour::Kind::Blackhole},
      {"reject", Behaviour::Kind::Reject},
      {"slow:250", Behaviour::Kind::Slow},
      {"need-split-hello", Behaviour::Kind::NeedSplitHello},
      {"need-user:abc", Behaviour::Kind::NeedUser},
      {"status:503", Behaviour::Kind::Status},
      {"slow:", std::nullopt},
      {"slow:x", std::nullopt},
      {"need-user:", std::nullopt},
      {"status:99", std::nullopt},
      {"ok:1", std::nullopt},
      {"OK", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    auto parsed = Behaviour::parse(c.spelling);
    // ASSERT stops the loop on a presence mismatch, so `*c.kind` is never dereferenced when the
    // case expects nullopt.
    ASSERT_EQ(parsed.has_value(), c.kind.has_value()) << c.spelling;
    if (parsed) {
      EXPECT_EQ(parsed->kind, *c.kind) << c.spelling;
    }
  }
  // The arguments are kept as well as the kind: a delay in milliseconds, the required user name
  // and the status code.
  EXPECT_EQ(Behaviour::parse("slow:250")->delay, std::chrono::milliseconds(250));
  EXPECT_EQ(Behaviour::parse("need-user:abc")->user, "abc");
  EXPECT_EQ(Behaviour::parse("status:503")->status, 503u);
}

TEST(FakeVpnServer, RelaysToTheDestinationOnLoopbackAndRecordsTheHandshake) {
  test::EchoServer echo;
  FakeVpnServer server;
  std::uint16_t port = server.add_port(Behaviour::ok());
  LoopbackClient client(port);
  ASSERT_TRUE(client.send(tunnel_request("echo.test:" + std::to_string(echo.port()))));
  EXPECT_EQ(answer_line(client), "HTTP/1.1 200 Connection established");
  ASSERT_TRUE(client.send("ping-pong"));
  EXPECT_EQ(client.receive_exactly(9), "ping-pong");

  auto handshakes = server.handshakes(port);
  ASSERT_THAT(handshakes, SizeIs(1));
  const Handshake& h = handshakes[0];
  EXPECT_EQ(h.destination, "echo.test:" + std::to_string(echo.port()));
  EXPECT_EQ(h.tag, "proxy");
  EXPECT_EQ(h.protocol, "vless");
  EXPECT_EQ(h.security, "reality");
  EXPECT_EQ(h.transport, "tcp");
  EXPECT_EQ(h.user, "user-1");
  EXPECT_EQ(h.sni, "sni.example");
  EXPECT_EQ(h.flow, "xtls-rprx-vision");
  EXPECT_EQ(h.obfs, "none");
  EXPECT_FALSE(h.split_hello);
  EXPECT_TRUE(h.accepted);
  // Only tunnelled payload is counted: 9 bytes each way for "ping-pong", not the much longer
  // CONNECT request or the 200 answer.
  EXPECT_EQ(server.traffic(port).uplink, 9u);
  EXPECT_EQ(server.traffic(port).downlink, 9u);
}

TEST(FakeVpnServer, AnswersUnreachableDestinationsWithBadGateway) {
  FakeVpnServer server;
  std::uint16_t port = server.add_port(Behaviour::ok());
  // A port on which nothing accepts, so the relay's dial fails.
  test::RefusingPort gone;
  LoopbackClient client(port);
  ASSERT_TRUE(client.send(tunnel_request("gone.test:" + std::to_string(gone.port()))));
  EXPECT_EQ(answer_line(client), "HTTP/1.1 502 Bad Gateway");
  ASSERT_THAT(server.handshakes(port), SizeIs(1));
  // A handshake is recorded even when the tunnel fails, with `accepted` false.
  EXPECT_FALSE(server.handshakes(port)[0].accepted);
}

TEST(FakeVpnServer, AnswersTheConnectivityCheckItselfOverPlainHttp) {
  FakeVpnServer server;
  server.set_connectivity_host("check.test");
  std::uint16_t ok_port = server.add_port(Behaviour::ok());
  // This port still opens the tunnel with 200 but answers the check itself with 503 instead of
  // 204.
  std::uint16_t status_port = server.add_port(Behaviour::answer_status(503));
  for (auto [port, expected] :
       {std::pair{ok_port, "HTTP/1.1 204 No Content"}, std::pair{status_port, "HTTP/1.1 503 Service Unavailable"}}) {
    LoopbackClient client(port);
    // "Check.Test:80" still counts as the check host set as "check.test", so host matching ignores
    // case. Port 80 gets plain HTTP.
    ASSERT_TRUE(client.send(tunnel_request("Check.Test:80")));
    EXPECT_EQ(answer_line(client), "HTTP/1.1 200 Connection established");
    // Two requests on one tunnel: the server keeps answering on the same connection, and each
    // answer adds one to `connectivity_answers`.
    for (int request = 0; request < 2; ++request) {
      ASSERT_TRUE(client.send("GET /generate_204 HTTP/1.1\r\nHost: check.test\r\n\r\n"));
      EXPECT_EQ(answer_line(client), expected);
    }
    EXPECT_EQ(server.traffic(port).connectivity_answers, 2u);
  }
}

TEST(FakeVpnServer, AnswersTheConnectivityCheckOverHttpsWithItsIdentity) {
  FakeVpnServer server;
  const test::TestCa& ca = test::TestCa::shared();
  const test::ServerCert identity = ca.issue({"check.test"});
  server.set_connectivity_host("check.test");
  // With an identity set, the check on port 443 is answered over TLS, using a certificate issued
  // for check.test by the shared test CA.
  server.set_tls_identity(identity.cert_pem, identity.key_pem);
  std::uint16_t port = server.add_port(Behaviour::ok());
  LoopbackClient client(port);
  ASSERT_TRUE(client.send(tunnel_request("check.test:443")));
  ASSERT_EQ(answer_line(client), "HTTP/1.1 200 Connection established");
  // The TLS session runs directly over the tunnel's socket and verifies the server against the
  // test CA's root.
  EXPECT_EQ(https_get_status(client.fd(), "check.test", "/generate_204", ca.ca_pem()), 204u);
  EXPECT_EQ(server.traffic(port).connectivity_answers, 1u);
}

TEST(FakeVpnServer, RefusesRejectsAndChecksWhatEachPortRequires) {
  FakeVpnServer server;
  server.set_connectivity_host("check.test");
  struct Case {
    const char* name;
    Behaviour behaviour;
    std::string user;
    bool split_hello;
    std::optional<std::string> answer;  // empty: closed without an answer
  };
  // An empty `answer` means the server closes without a status line. That happens only when a
  // split hello is required but the hello arrived whole; a wrong user and reject both get 403.
  const Case cases[] = {
      {"reject", Behaviour::reject(), "u", false, "HTTP/1.1 403 Forbidden"},
      {"need-user, other user", Behaviour::need_user("right"), "wrong", false, "HTTP/1.1 403 Forbidden"},
      {"need-user, right user", Behaviour::need_user("right"), "right", false, "HTTP/1.1 200 Connection established"},
      {"need-split-hello, whole hello", Behaviour::need_split_hello(), "u", false, std::nullopt},
      {"need-split-hello, split hello", Behaviour::need_split_hello(), "u", true,
       "HTTP/1.1 200 Connection established"},
      {"slow", Behaviour::slow(std::chrono::milliseconds(1)), "u", false, "HTTP/1.1 200 Connection established"},
  };
  for (const auto& c : cases) {
    // A fresh port per case keeps exactly one handshake in each port's record.
    std::uint16_t port = server.add_port(c.behaviour);
    LoopbackClient client(port);
    ASSERT_TRUE(client.send(tunnel_request("check.test:443", c.user, c.split_hello))) << c.name;
    EXPECT_EQ(answer_line(client), c.answer) << c.name;
    ASSERT_THAT(server.handshakes(port), SizeIs(1)) << c.name;
    // `accepted` is true exactly when the tunnel was opened with 200.
    EXPECT_EQ(server.handshakes(port)[0].accepted, c.answer == "HTTP/1.1 200 Connection established") << c.name;
  }
}

TEST(FakeVpnServer, ARefusingPortIsClosedUntilItsBehaviourChangesAndStaysHeld) {
  FakeVpnServer server;
  std::uint16_t port = server.add_port(Behaviour::refuse());
  // A refusing port accepts no connections, yet it stays bound, so `can_listen_on` fails and no
  // other process can take the port in the meantime.
  EXPECT_FALSE(LoopbackClient(port).connected());
  EXPECT_FALSE(can_listen_on(port));
  server.set_behaviour(port, Behaviour::ok());
  {
    LoopbackClient client(port);
    EXPECT_TRUE(client.connected());
    ASSERT_TRUE(client.send(tunnel_request("check.test:443")));
    // Waiting here ensures the handshake has been recorded before the client closes and the
    // behaviour changes again.
    ASSERT_TRUE(server.wait_for_handshakes(1, port));
  }
  // A port can go back and forth between refusing and open any number of times on the same number.
  server.set_behaviour(port, Behaviour::refuse());
  EXPECT_FALSE(LoopbackClient(port).connected());
  EXPECT_FALSE(can_listen_on(port));
  server.set_behaviour(port, Behaviour::ok());
  EXPECT_TRUE(LoopbackClient(port).connected());
}

TEST(FakeVpnServer, ABlackholeReadsTheRequestAndNeverAnswers) {
  FakeVpnServer server;
  std::uint16_t port = server.add_port(Behaviour::blackhole());
  LoopbackClient client(port);
  ASSERT_TRUE(client.send(tunnel_request("check.test:443")));
  ASSERT_TRUE(server.wait_for_handshakes(1, port));
  // The request is read and recorded, but no byte comes back, and the handshake stays unaccepted.
  EXPECT_TRUE(client.silent());
  EXPECT_FALSE(server.handshakes(port)[0].accepted);
}

}  // namespace
}  // namespace velmora::test

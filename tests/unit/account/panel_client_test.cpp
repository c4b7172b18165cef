#include "account/panel_client.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "account/panel_reply.hpp"
#include "support/connect_proxy.hpp"
#include "support/fake_panel.hpp"
#include "support/test_ca.hpp"

namespace velmora::account {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using test::FakePanel;
using test::PanelReply;

constexpr std::string_view token = "tok-S3CRET-9f2c";
const std::string links_path = "/sub/" + std::string(token) + "/links";
const std::string info_path = "/sub/" + std::string(token) + "/info";
const DeviceInfo device{"c8d3bc6fc916e29513a98d860afb17b2", "11 (build 22631)", "Windows", "PC"};
const std::string account_json =
    R"({"username":"ann","status":"active","used_traffic":5,"data_limit":null,"expire":1767225600})";

class PanelClient : public testing::Test {
 protected:
  // Deadlines stay generous: a test that hits one by mistake fails on the error, not on time.
  net::HttpClientOptions options() const {
    net::HttpClientOptions o = http_client_builder();
    o.ca_file = test::TestCa::shared().ca_file().string();
    o.connect_timeout = 10s;
    o.request_timeout = 20s;
    return o;
  }

  template <class T>
  Result<T> run(const net::HttpClientOptions& o,
                std::function<asio::awaitable<Result<T>>(const net::HttpClient&)> call) {
    net::HttpClient client(io.get_executor(), o);
    std::optional<Result<T>> out;
    asio::co_spawn(
        io, [&]() -> asio::awaitable<void> { out.emplace(co_await call(client)); }, asio::detached);
    io.run();
    io.restart();
    if (!out) return AppError::internal("the test's coroutine did not finish");
    return std::move(*out);
  }

  Result<std::vector<std::string>> subscription(const net::HttpClientOptions& o, std::string base,
                                                std::string key = std::string(token)) {
    return run<std::vector<std::string>>(
        o, [&](const net::HttpClient& c) { return fetch_subscription(c, base, key, device); });
  }
  Result<std::vector<std::string>> subscription() { return subscription(options(), panel.url("/")); }

  Result<Account> account(const net::HttpClientOptions& o, std::string base) {
    return run<Account>(o, [&](const net::HttpClient& c) { return fetch_account(c, base, std::string(token)); });
  }
  Result<Account> account() { return account(options(), panel.url("/")); }

  asio::io_context io;
  FakePanel panel;
};

// No error text may give away the token or the address it travelled in.
void expect_no_secret(const AppError& error) {
  EXPECT_EQ(error.message().find(token), std::string::npos) << error.message();
  EXPECT_EQ(error.message().find("/sub/"), std::string::npos) << error.message();
  EXPECT_EQ(error.debug().find(token), std::string::npos) << error.debug();
}

TEST_F(PanelClient, SubscriptionSendsDeviceHeadersAndKeepsTheLinks) {
  panel.on(links_path, PanelReply::text("vless://a\r\n  hy2://b\r\nVLESS://c\r\nhysteria2://d"));
  auto links = subscription();
  ASSERT_TRUE(links.ok()) << links.error().debug();
  EXPECT_EQ(*links, (std::vector<std::string>{"vless://a", "hy2://b", "hysteria2://d"}));

  auto requests = panel.requests();
  ASSERT_EQ(requests.size(), 1u);
  const auto& request = requests[0];
  EXPECT_EQ(request.method, "GET");
  EXPECT_EQ(request.target, links_path);
  EXPECT_EQ(request.header("accept"), "text/plain");
  EXPECT_EQ(request.header("user-agent"), "velmora/0.2.8");
  std::vector<std::pair<std::string, std::string>> device_sent;
  for (const auto& [name, value] : request.headers)
    if (name.starts_with("x-")) device_sent.emplace_back(name, value);
  EXPECT_EQ(device_sent, (std::vector<std::pair<std::string, std::string>>{{"x-hwid", *device.device_id},
                                                                           {"x-device-os", "Windows"},
                                                                           {"x-ver-os", "11 (build 22631)"},
                                                                           {"x-device-model", "PC"}}));
}

TEST_F(PanelClient, AccountIsFetchedWithoutDeviceHeaders) {
  panel.on(info_path, PanelReply::json(account_json));
  auto got = account();
  ASSERT_TRUE(got.ok()) << got.error().debug();
  EXPECT_EQ(got->serialize().dump(), account_json);
  auto requests = panel.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].header("accept"), "application/json");
  EXPECT_EQ(requests[0].header("x-hwid"), std::nullopt);
  EXPECT_EQ(requests[0].header("x-device-os"), std::nullopt);
}

TEST_F(PanelClient, BasePathAndTrimmedToken) {
  panel.on("/p/sub/tok/info", PanelReply::json("{}"));
  auto got = run<Account>(
      options(), [&](const net::HttpClient& c) { return fetch_account(c, panel.url("/p/"), " \ttok\xC2\xA0\n"); });
  ASSERT_TRUE(got.ok()) << got.error().debug();
  EXPECT_EQ(*got, Account{});
}

TEST_F(PanelClient, RepliesMappedToErrors) {
  struct Case {
    const char* name;
    PanelReply reply;
    AppError error;
  };
  const AppError too_large = AppError::internal("panel response too large");
  PanelReply cut_short = PanelReply::text("vless://a");
  cut_short.announced_length = 100;
  const Case cases[] = {
      {"redirect", PanelReply::redirect(302, "https://127.0.0.1:1/elsewhere"), AppError::panel_http(302)},
      {"unauthorized", PanelReply::status_only(401), AppError::token_not_found()},
      {"not_found", PanelReply::status_only(404, "Device limit"), AppError::token_not_found()},
      {"device_limit", PanelReply::status_only(403, "Device limit reached (3 of 3)"), AppError::device_limit()},
      {"device_limit_lower_case", PanelReply::status_only(403, "device limit reached"), AppError::token_not_found()},
      {"forbidden", PanelReply::status_only(403), AppError::token_not_found()},
      {"forbidden_huge_body",
       [] {
         PanelReply r = PanelReply::status_only(403, "Device limit");
         r.filler_bytes = 4 * max_panel_body;
         r.framing = PanelReply::Framing::Chunked;
         return r;
       }(),
       AppError::token_not_found()},
      {"bad_request", PanelReply::status_only(400), AppError::panel_http(400)},
      {"server_error", PanelReply::status_only(500, "oops"), AppError::panel_http(500)},
      {"unavailable", PanelReply::status_only(503), AppError::panel_http(503)},
      {"empty_success", PanelReply::text(""), AppError::no_vless_link()},
      {"base64_subscription", PanelReply::text("dmxlc3M6Ly9hCg=="), AppError::no_vless_link()},
      {"announced_too_large", PanelReply::huge(max_panel_body + 1, true), too_large},
      {"streamed_too_large", PanelReply::huge(max_panel_body + 1, false), too_large},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    panel.on(links_path, c.reply);
    auto got = subscription();
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error(), c.error) << got.error().debug();
    expect_no_secret(got.error());
  }
  const PanelReply network_failures[] = {PanelReply::garbage(), cut_short};
  for (const PanelReply& reply : network_failures) {
    panel.on(links_path, reply);
    auto got = subscription();
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error().kind(), ErrorKind::Network) << got.error().debug();
    expect_no_secret(got.error());
  }
}

TEST_F(PanelClient, OneMebibyteIsReadAndOneByteMoreIsNot) {
  PanelReply exact = PanelReply::text("vless://a\n");
  exact.filler_bytes = max_panel_body - exact.body.size();
  panel.on(links_path, exact);
  auto links = subscription();
  ASSERT_TRUE(links.ok()) << links.error().debug();
  EXPECT_EQ(links->size(), 1u);
  EXPECT_EQ(links->front(), "vless://a");

  exact.filler_bytes += 1;
  panel.on(links_path, exact);
  EXPECT_EQ(subscription().error(), AppError::internal("panel response too large"));
}

TEST_F(PanelClient, AccountRepliesThatAreNotAnAccount) {
  for (const char* body : {"not json", R"({"used_traffic":-1})", R"({"used_traffic":1.5})", "[]", R"({"a":1,"a":2})"}) {
    panel.on(info_path, PanelReply::json(body));
    auto got = account();
    ASSERT_FALSE(got.ok()) << body;
    EXPECT_EQ(got.error(), AppError::internal("unexpected panel response")) << body;
  }
  panel.on(info_path, PanelReply::status_only(404));
  EXPECT_EQ(account().error(), AppError::token_not_found());
}

TEST_F(PanelClient, BadTokenSendsNothing) {
  for (const char* key : {"to/ken", "", "   ", ".", "..", "tok en", "t\xC3\xB6k"}) {
    auto got = subscription(options(), panel.url("/"), key);
    ASSERT_FALSE(got.ok()) << key;
    EXPECT_EQ(got.error(), AppError::invalid_token()) << key;
  }
  EXPECT_EQ(panel.connections(), 0u);
}

TEST_F(PanelClient, AddressesOtherThanHttpsAreRefusedBeforeSending) {
  FakePanel plain(std::nullopt);
  auto got = subscription(options(), plain.url("/"));
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().kind(), ErrorKind::Network);
  expect_no_secret(got.error());
  EXPECT_EQ(plain.connections(), 0u);
  EXPECT_EQ(subscription(options(), "mailto:panel@example.com").error(),
            AppError::internal("panel URL cannot be a base"));
}

TEST_F(PanelClient, PinnedAddressSendsNoServerNameAndStillVerifiesTheHost) {
  FakePanel pinned(test::TestCa::shared().panel_host());
  pinned.on(links_path, PanelReply::text("vless://pinned"));
  net::HttpClientOptions o = options();
  o.resolve_to = "127.0.0.1";
  o.send_sni = false;
  const std::string base = pinned.url("/", "panel.test");
  auto links = subscription(o, base);
  ASSERT_TRUE(links.ok()) << links.error().debug();
  EXPECT_EQ(*links, std::vector<std::string>{"vless://pinned"});
  EXPECT_EQ(pinned.handshakes(), (std::vector<std::optional<std::string>>{std::nullopt}));
  ASSERT_EQ(pinned.requests().size(), 1u);
  EXPECT_EQ(pinned.requests()[0].header("host"), "panel.test:" + std::to_string(pinned.port()));

  // The same pin to a server whose certificate is for another host fails verification.
  panel.on(links_path, PanelReply::text("vless://a"));
  auto wrong = subscription(o, panel.url("/", "panel.test"));
  ASSERT_FALSE(wrong.ok());
  EXPECT_EQ(wrong.error().kind(), ErrorKind::Network);
  expect_no_secret(wrong.error());
  EXPECT_TRUE(panel.requests().empty());
}

TEST_F(PanelClient, TunnelThroughTheLocalProxyPort) {
  test::ConnectProxy proxy;
  panel.on(info_path, PanelReply::json(account_json));
  net::HttpClientOptions o = options();
  o.proxy = proxy.url();
  auto got = account(o, panel.url("/"));
  ASSERT_TRUE(got.ok()) << got.error().debug();
  EXPECT_EQ(got->username, "ann");
  EXPECT_EQ(proxy.targets(), std::vector<std::string>{"127.0.0.1:" + std::to_string(panel.port())});
  ASSERT_EQ(proxy.requests().size(), 1u);
  EXPECT_EQ(proxy.requests()[0].method, "CONNECT");

  proxy.refuse_with(502);
  auto refused = account(o, panel.url("/"));
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().kind(), ErrorKind::Network);
  expect_no_secret(refused.error());
}

TEST_F(PanelClient, HangingServerIsCutByTheDeadline) {
  net::HttpClientOptions o = options();
  o.request_timeout = 300ms;
  panel.on(links_path, PanelReply::silent());
  auto silent = subscription(o, panel.url("/"));
  ASSERT_FALSE(silent.ok());
  EXPECT_EQ(silent.error().kind(), ErrorKind::Network);
  expect_no_secret(silent.error());

  panel.hang_handshakes(true);
  auto handshake = subscription(o, panel.url("/"));
  ASSERT_FALSE(handshake.ok());
  EXPECT_EQ(handshake.error().kind(), ErrorKind::Network);
  expect_no_secret(handshake.error());
}

// A refusal is a refusal even when its body is still arriving at the deadline: sign-in must not
// call the panel unreachable, nor route choice move on to the next client. A 403 whose body could
// not be read is not a device limit.
TEST_F(PanelClient, RefusalWhoseBodyIsStillArrivingAtTheDeadlineKeepsItsMeaning) {
  struct Case {
    const char* name;
    unsigned status;
    std::string body;
    AppError error;
  };
  const Case cases[] = {
      {"unauthorized", 401, "no such user", AppError::token_not_found()},
      {"forbidden", 403, "Device limit reached", AppError::token_not_found()},
      {"not_found", 404, "", AppError::token_not_found()},
      {"server_error", 500, "upstream", AppError::panel_http(500)},
      {"unavailable", 503, "", AppError::panel_http(503)},
  };
  net::HttpClientOptions o = options();
  o.request_timeout = 300ms;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PanelReply reply = PanelReply::status_only(c.status, c.body);
    reply.framing = PanelReply::Framing::Chunked;
    reply.stall_body = true;
    panel.on(links_path, reply);
    auto got = subscription(o, panel.url("/"));
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error(), c.error) << got.error().debug();
    expect_no_secret(got.error());
  }

  PanelReply success = PanelReply::text("vless://a\n");
  success.framing = PanelReply::Framing::Chunked;
  success.stall_body = true;
  panel.on(links_path, success);
  auto cut = subscription(o, panel.url("/"));
  ASSERT_FALSE(cut.ok());
  EXPECT_EQ(cut.error().kind(), ErrorKind::Network) << cut.error().debug();
  expect_no_secret(cut.error());
}

}  // namespace
}  // namespace velmora::account

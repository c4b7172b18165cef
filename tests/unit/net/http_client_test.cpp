/*
 * Tests HttpClient end to end against local fake servers. It covers verified TLS and trust stores,
 * pinned addresses and server names, CONNECT and plain proxies, body framing and size caps,
 * streaming sinks, connect, request and idle deadlines, and requests refused before any bytes are
 * sent. The fixture runs each request on one io_context until it finishes. expect_failure checks
 * every error's kind and that its message leaks neither the secret token and query nor any host
 * name.
 */
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>
#include <future>
#include <set>

#include "net/http_client.hpp"
#include "net/tls_context.hpp"
#include "support/connect_proxy.hpp"
#include "support/fake_panel.hpp"
#include "support/ports.hpp"
#include "support/tcp_server.hpp"
#include "support/test_ca.hpp"

namespace velmora::net {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using test::ConnectProxy;
using test::FakePanel;
using test::PanelReply;
using test::TestCa;

// Every address below carries these; no error text may repeat them.
constexpr std::string_view kToken = "tok-S3CRET-9f2c";
constexpr std::string_view kQuery = "sig=q-S3CRET";
// The token sits in the path and secret_url adds kQuery as the query, so both parts of each
// request carry a secret.
const std::string kPath = "/sub/" + std::string(kToken) + "/links";

using SendResult = Result<HttpResponse, HttpError>;

class HttpClientTest : public ::testing::Test {
 protected:
  const TestCa& ca = TestCa::shared();
  asio::io_context io;

  // Generous deadlines: a test that hits one by mistake fails on the error kind, not on time.
  HttpClientOptions trusting(const TestCa& authority) const {
    // Trusts only authority's CA file; the user agent is checked on the server side in the first
    // test.
    HttpClientOptions options;
    options.user_agent = "velmora/test";
    options.ca_file = authority.ca_file().string();
    options.connect_timeout = 10s;
    options.request_timeout = 20s;
    return options;
  }
  HttpClientOptions trusting() const { return trusting(ca); }

  // The lambda holds request and out by reference. That is valid because io.run() returns only
  // after the coroutine ends, and restart() readies io for the next call. An empty out becomes a
  // Protocol error, so the test fails on its assertions rather than crashing.
  SendResult send(const HttpClient& client, HttpRequest request) {
    std::optional<SendResult> out;
    asio::co_spawn(
        io, [&]() -> asio::awaitable<void> { out.emplace(co_await client.send(std::move(request))); }, asio::detached);
    io.run();
    io.restart();
    if (!out) return HttpError{HttpErrorKind::Protocol, "the test's coroutine did not finish"};
    return std::move(*out);
  }

  // A new client for each call, so options never carry over between cases.
  SendResult get(const HttpClientOptions& options, std::string url) {
    HttpClient client(io.get_executor(), options);
    return send(client, HttpRequest{.url = std::move(url)});
  }

  // host addresses the same loopback panel by a different name, so TLS checks that name and the
  // Host header carries it.
  static std::string secret_url(const FakePanel& panel, std::string_view host = "127.0.0.1") {
    return panel.url(kPath + "?" + std::string(kQuery), host);
  }
};

// The request is made inside the coroutine: a temporary in a co_await's operands is not safe here.
asio::awaitable<void> send_into(const HttpClient& client, std::string url, std::optional<SendResult>& out) {
  HttpRequest request{.url = std::move(url)};
  out.emplace(co_await client.send(std::move(request)));
}

// Gives the spawned coroutine a result type with an empty state, used where co_spawn hands its
// result to a future or a parallel group.
asio::awaitable<std::optional<SendResult>> optional_of(asio::awaitable<SendResult> request) {
  co_return co_await std::move(request);
}

// Checks the failure's kind and that its text gives nothing of the address away; returns the error
// (an empty one when the request succeeded) for further checks.
HttpError expect_failure(const SendResult& result, HttpErrorKind kind, std::string_view context = {}) {
  EXPECT_FALSE(result.ok()) << context;
  // A default error on success lets callers read .status or .message without checking first; the
  // failed expectation already reports the test.
  if (result.ok()) return HttpError{};
  const auto& error = result.error();
  EXPECT_EQ(to_string(error.kind), to_string(kind)) << context << ": " << error.message;
  EXPECT_FALSE(error.message.empty()) << context;
  // Host names and "/sub/" are banned along with the token and query, so messages must not echo
  // any part of the address.
  for (std::string_view secret : {kToken, kQuery, std::string_view("127.0.0.1"), std::string_view("localhost"),
                                  std::string_view(".test"), std::string_view("/sub/")}) {
    EXPECT_EQ(error.message.find(secret), std::string::npos) << context << ": " << error.message;
  }
  return error;
}

TEST_F(HttpClientTest, VerifiedGetSendsHeadersAndReturnsTheReply) {
  FakePanel panel;
  panel.on(kPath, PanelReply::text("vless://a\nvless://b\n"));
  HttpClient client(io.get_executor(), trusting());
  auto result =
      send(client, HttpRequest{.url = secret_url(panel), .headers = {{"accept", "text/plain"}, {"x-hwid", "abc"}}});
  ASSERT_TRUE(result.ok()) << result.error().message;
  EXPECT_EQ(result->status, 200u);
  EXPECT_EQ(result->body, "vless://a\nvless://b\n");
  EXPECT_EQ(result->header("Content-Type"), "text/plain; charset=utf-8");

  const auto requests = panel.requests();
  ASSERT_EQ(requests.size(), 1u);
  const auto& seen = requests[0];
  EXPECT_EQ(seen.method, "GET");
  EXPECT_EQ(seen.target, kPath + "?" + std::string(kQuery));
  EXPECT_EQ(seen.header("host"), "127.0.0.1:" + std::to_string(panel.port()));
  EXPECT_EQ(seen.header("user-agent"), "velmora/test");
  EXPECT_EQ(seen.header("accept"), "text/plain");
  EXPECT_EQ(seen.header("x-hwid"), "abc");
  // The host is an IP literal, so the server sees no server name at all.
  EXPECT_EQ(seen.server_name, std::nullopt) << "an address literal is never sent as a server name";
}

TEST_F(HttpClientTest, PostsAndSendsTheServerNameOfAHostName) {
  FakePanel panel;
  panel.on("/report", PanelReply::json(R"({"ok":true})"));
  HttpClient client(io.get_executor(), trusting());
  auto result = send(client, HttpRequest{.method = "POST",
                                         .url = panel.url("/report", "localhost"),
                                         .headers = {{"Content-Type", "application/json"}},
                                         .body = R"({"n":1})"});
  ASSERT_TRUE(result.ok()) << result.error().message;
  EXPECT_EQ(result->body, R"({"ok":true})");
  const auto seen = panel.requests().at(0);
  EXPECT_EQ(seen.method, "POST");
  EXPECT_EQ(seen.body, R"({"n":1})");
  // The length is set from the body: {"n":1} is 7 bytes.
  EXPECT_EQ(seen.header("content-length"), "7");
  EXPECT_EQ(seen.server_name, "localhost");
}

// Every status, redirects included, comes back as a response. The Location is never fetched, so
// the panel sees one request per case.
TEST_F(HttpClientTest, ReturnsEveryStatusAndFollowsNoRedirect) {
  struct Case {
    PanelReply reply;
    unsigned status;
    std::string body;
  };
  const Case cases[] = {
      {PanelReply::status_only(204), 204, ""},
      {PanelReply::redirect(301, "https://127.0.0.1:1/elsewhere"), 301, ""},
      {PanelReply::redirect(302, "/elsewhere"), 302, ""},
      {PanelReply::redirect(307, "/elsewhere"), 307, ""},
      {PanelReply::status_only(401), 401, ""},
      {PanelReply::status_only(403, "Device limit reached"), 403, "Device limit reached"},
      {PanelReply::status_only(404, "no such user"), 404, "no such user"},
      {PanelReply::status_only(429), 429, ""},
      {PanelReply::status_only(500, "oops"), 500, "oops"},
      {PanelReply::status_only(503), 503, ""},
  };
  for (const auto& c : cases) {
    FakePanel panel;
    panel.on(kPath, c.reply);
    panel.on("/elsewhere", PanelReply::text("followed"));
    auto result = get(trusting(), secret_url(panel));
    ASSERT_TRUE(result.ok()) << c.status << ": " << result.error().message;
    EXPECT_EQ(result->status, c.status);
    EXPECT_EQ(result->body, c.body) << c.status;
    EXPECT_EQ(panel.requests().size(), 1u) << c.status;
  }
}

// The cap is inclusive for each framing: 1024 bytes fit, 1025 fail with BodyTooLarge and the error
// keeps status 200.
TEST_F(HttpClientTest, ReadsEveryBodyFramingUpToTheCap) {
  const std::string exact(1024, 'a');
  struct Case {
    std::string name;
    PanelReply reply;
    std::size_t cap;
    bool fits;
  };
  auto framed = [](PanelReply r, PanelReply::Framing framing) {
    r.framing = framing;
    return r;
  };
  const Case cases[] = {
      {"length at the cap", PanelReply::text(exact), 1024, true},
      {"length one over", PanelReply::text(exact + "b"), 1024, false},
      {"chunked at the cap", framed(PanelReply::text(exact), PanelReply::Framing::Chunked), 1024, true},
      {"chunked one over", framed(PanelReply::text(exact + "b"), PanelReply::Framing::Chunked), 1024, false},
      {"until close at the cap", framed(PanelReply::text(exact), PanelReply::Framing::UntilClose), 1024, true},
      {"until close one over", framed(PanelReply::text(exact + "b"), PanelReply::Framing::UntilClose), 1024, false},
      // A 10 GiB announcement fails on the header: reading it would meet the request deadline instead.
      {"announced huge", PanelReply::huge(10ull << 30, true), 1 << 20, false},
      {"streamed huge", PanelReply::huge(4 << 20, false), 1 << 20, false},
  };
  for (const auto& c : cases) {
    FakePanel panel;
    panel.on(kPath, c.reply);
    auto options = trusting();
    options.max_body = c.cap;
    auto result = get(options, secret_url(panel));
    if (c.fits) {
      ASSERT_TRUE(result.ok()) << c.name << ": " << result.error().message;
      EXPECT_EQ(result->body.size(), c.cap) << c.name;
    } else {
      EXPECT_EQ(expect_failure(result, HttpErrorKind::BodyTooLarge, c.name).status, 200u) << c.name;
    }
  }
}

// The request's max_body of 1024 applies in place of the client's cap, and the error keeps the
// refusal's 403.
TEST_F(HttpClientTest, RequestCapOverridesTheClientsAndKeepsTheStatusOfARefusal) {
  FakePanel panel;
  panel.on(kPath, PanelReply::status_only(403, std::string(2048, 'x')));
  HttpClient client(io.get_executor(), trusting());
  auto result = send(client, HttpRequest{.url = secret_url(panel), .max_body = 1024});
  EXPECT_EQ(expect_failure(result, HttpErrorKind::BodyTooLarge).status, 403u);
}

// Status 0 means no status line was read. The truncated body announces 100 bytes but sends 10, so
// it fails as Protocol with 200 kept.
TEST_F(HttpClientTest, BrokenRepliesAreProtocolErrors) {
  PanelReply truncated = PanelReply::text("only ten b");
  truncated.announced_length = 100;
  PanelReply no_body_head = PanelReply::text("");
  no_body_head.announced_length = 5000;
  struct Case {
    std::string name;
    PanelReply reply;
    unsigned status;
  };
  const Case cases[] = {
      {"garbage", PanelReply::garbage(), 0},
      {"closed without a reply",
       [] {
         PanelReply r;
         r.raw = "";
         return r;
       }(),
       0},
      {"body cut short", truncated, 200},
  };
  for (const auto& c : cases) {
    FakePanel panel;
    panel.on(kPath, c.reply);
    auto result = get(trusting(), secret_url(panel));
    EXPECT_EQ(expect_failure(result, HttpErrorKind::Protocol, c.name).status, c.status) << c.name;
  }

  // A HEAD reply announces a length it never sends; the client must not wait for it.
  FakePanel panel;
  panel.on(kPath, no_body_head);
  HttpClient client(io.get_executor(), trusting());
  auto head = send(client, HttpRequest{.method = "HEAD", .url = secret_url(panel)});
  ASSERT_TRUE(head.ok()) << head.error().message;
  EXPECT_EQ(head->header("content-length"), "5000");
  EXPECT_TRUE(head->body.empty());
}

// Verification failures come back as Tls and carry the verifier's reason. No request reaches the
// panel. A wildcard covers only a whole label, so "pa*" fails while "*" passes below.
TEST_F(HttpClientTest, CertificateFailuresAreTlsErrorsNotTimeouts) {
  const TestCa other_ca;
  struct Case {
    std::string name;
    test::ServerCert cert;
    const TestCa* trusted;
    std::string host;
    std::string message;
  };
  const Case cases[] = {
      {"untrusted CA", ca.localhost(), &other_ca, "127.0.0.1", "unable to get local issuer certificate"},
      {"name mismatch", ca.panel_host(), &ca, "localhost", "hostname mismatch"},
      {"address mismatch", ca.panel_host(), &ca, "127.0.0.1", "IP address mismatch"},
      {"partial wildcard", ca.issue({"pa*.velmora.test"}), &ca, "panel.velmora.test", "hostname mismatch"},
  };
  for (const auto& c : cases) {
    FakePanel panel(c.cert);
    auto options = trusting(*c.trusted);
    // Pinning the address lets test names such as panel.velmora.test reach the loopback panel
    // without DNS.
    options.resolve_to = "127.0.0.1";
    // Deadlines far away: a failure reported only when one passed would be a Timeout.
    options.connect_timeout = 60s;
    options.request_timeout = 60s;
    auto result = get(options, secret_url(panel, c.host));
    const auto error = expect_failure(result, HttpErrorKind::Tls, c.name);
    EXPECT_NE(error.message.find(c.message), std::string::npos) << error.message;
    EXPECT_TRUE(panel.requests().empty()) << c.name;
  }

  FakePanel wildcard(ca.issue({"*.velmora.test"}));
  auto options = trusting();
  options.resolve_to = "127.0.0.1";
  auto whole_label = get(options, secret_url(wildcard, "panel.velmora.test"));
  EXPECT_TRUE(whole_label.ok()) << whole_label.error().message;

  auto missing_ca = trusting();
  // A CA file that does not exist fails as Tls before any connection is made.
  missing_ca.ca_file = (std::filesystem::temp_directory_path() / "velmora-no-such-ca.pem").string();
  FakePanel panel;
  expect_failure(get(missing_ca, secret_url(panel)), HttpErrorKind::Tls, "missing CA file");
  EXPECT_EQ(panel.connections(), 0u);
}

// The system store is loaded once for the whole process, however many clients and preloads ask for it
// at once, and a client's request uses that store rather than loading its own; a client told to trust a
// bundle has a context of its own, so what it trusts never reaches the clients on the system store.
TEST_F(HttpClientTest, SystemTrustIsSharedAndATrustedBundleStaysWithItsClient) {
  std::vector<std::future<Result<TlsContext, std::string>>> asked;
  std::vector<std::future<void>> preloads;
  // Eight preloads and eight context requests race on separate threads; system_trust_loads must
  // still count 1.
  for (int i = 0; i < 8; ++i) {
    preloads.push_back(std::async(std::launch::async, [] { preload_system_trust(); }));
    asked.push_back(std::async(std::launch::async, [] { return client_tls_context({}); }));
  }
  for (auto& preload : preloads) preload.get();
  EXPECT_EQ(system_trust_loads(), 1);
  std::set<const void*> system;
  for (auto& future : asked) {
    auto context = future.get();
    ASSERT_TRUE(context.ok()) << context.error();
    // The raw context pointer identifies the store, so one distinct pointer means every client
    // shares one system context.
    system.insert(context->get());
  }
  EXPECT_EQ(system.size(), 1u);
  const auto bundle = client_tls_context(ca.ca_file().string());
  ASSERT_TRUE(bundle.ok()) << bundle.error();
  EXPECT_EQ(system.count(bundle->get()), 0u);
  // Each call with a bundle builds a new context, never the shared one and never a cached one.
  EXPECT_NE(client_tls_context(ca.ca_file().string())->get(), bundle->get());

  FakePanel panel;
  panel.on(kPath, PanelReply::text("trusted"));
  auto trusted = get(trusting(), secret_url(panel));
  ASSERT_TRUE(trusted.ok()) << trusted.error().message;
  auto system_trust = trusting();
  // An empty ca_file falls back to system trust. The test CA is not in the system store, so the
  // panel's certificate fails, and the store is not loaded a second time.
  system_trust.ca_file.clear();
  const auto error = expect_failure(get(system_trust, secret_url(panel)), HttpErrorKind::Tls);
  EXPECT_NE(error.message.find("unable to get local issuer certificate"), std::string::npos) << error.message;
  EXPECT_EQ(panel.requests().size(), 1u);
  EXPECT_EQ(system_trust_loads(), 1);
}

// With the address pinned, the certificate is still checked against the URL's host whether or not
// a server name is sent. The Host header keeps the URL's host and port.
TEST_F(HttpClientTest, PinnedAddressVerifiesTheUrlsHostWithOrWithoutServerName) {
  struct Case {
    std::string name;
    std::string host;
    bool send_sni;
    bool ok;
    std::optional<std::string> server_name;
  };
  const Case cases[] = {
      {"no server name, right host", "panel.test", false, true, std::nullopt},
      {"server name, right host", "panel.test", true, true, "panel.test"},
      {"no server name, wrong host", "other.test", false, false, std::nullopt},
      {"server name, wrong host", "other.test", true, false, "other.test"},
  };
  for (const auto& c : cases) {
    FakePanel panel(ca.panel_host());
    panel.on(kPath, PanelReply::text("pinned"));
    auto options = trusting();
    options.resolve_to = "127.0.0.1";
    options.send_sni = c.send_sni;
    auto result = get(options, secret_url(panel, c.host));
    if (c.ok) {
      ASSERT_TRUE(result.ok()) << c.name << ": " << result.error().message;
      EXPECT_EQ(result->body, "pinned");
      const auto seen = panel.requests().at(0);
      EXPECT_EQ(seen.server_name, c.server_name) << c.name;
      EXPECT_EQ(seen.header("host"), c.host + ":" + std::to_string(panel.port())) << c.name;
    } else {
      const auto error = expect_failure(result, HttpErrorKind::Tls, c.name);
      EXPECT_NE(error.message.find("hostname mismatch"), std::string::npos) << error.message;
    }
  }
}

// Without a pin, CONNECT asks for the URL's host and port, and TLS inside the tunnel sends
// "localhost" as the server name.
TEST_F(HttpClientTest, TunnelsThroughTheExplicitProxy) {
  ConnectProxy proxy;
  FakePanel panel;
  panel.on(kPath, PanelReply::text("through the tunnel"));
  auto options = trusting();
  options.proxy = proxy.url();
  auto result = get(options, secret_url(panel, "localhost"));
  ASSERT_TRUE(result.ok()) << result.error().message;
  EXPECT_EQ(result->body, "through the tunnel");
  const auto connects = proxy.requests();
  ASSERT_EQ(connects.size(), 1u);
  EXPECT_EQ(connects[0].method, "CONNECT");
  EXPECT_EQ(connects[0].target, "localhost:" + std::to_string(panel.port()));
  EXPECT_EQ(panel.requests().at(0).server_name, "localhost");

  // A pinned address is what the tunnel is asked for; TLS still checks the URL's host.
  FakePanel pinned(ca.panel_host());
  pinned.on(kPath, PanelReply::text("pinned through the tunnel"));
  options.resolve_to = "127.0.0.1";
  options.send_sni = false;
  auto through_pin = get(options, secret_url(pinned, "panel.test"));
  ASSERT_TRUE(through_pin.ok()) << through_pin.error().message;
  EXPECT_EQ(proxy.targets().back(), "127.0.0.1:" + std::to_string(pinned.port()));
  EXPECT_EQ(pinned.requests().at(0).server_name, std::nullopt);
}

// Plain HTTP through the proxy uses no CONNECT: the request line carries the absolute URL, and the
// panel receives the origin form.
TEST_F(HttpClientTest, PlainHttpGoesThroughTheProxyInAbsoluteForm) {
  ConnectProxy proxy;
  FakePanel panel(std::nullopt);
  panel.on("/plain", PanelReply::text("plain"));
  HttpClientOptions options;
  options.proxy = proxy.url();
  auto result = get(options, panel.url("/plain?a=1"));
  ASSERT_TRUE(result.ok()) << result.error().message;
  EXPECT_EQ(result->body, "plain");
  EXPECT_EQ(proxy.targets(), std::vector<std::string>{panel.url("/plain?a=1")});
  EXPECT_EQ(panel.requests().at(0).target, "/plain?a=1");
}

// A CONNECT refused with a status is a Proxy error naming "HTTP <code>". A reply that is not HTTP,
// a closed connection, or bytes sent after the 200 before the tunnel opens are Proxy errors as
// well. In every case the panel gets no connection.
TEST_F(HttpClientTest, ProxyFailuresAreReportedAsSuch) {
  struct Case {
    std::string name;
    std::function<void(ConnectProxy&)> script;
    HttpErrorKind kind;
    std::string message;
  };
  const Case cases[] = {
      {"refused", [](ConnectProxy& p) { p.refuse_with(403); }, HttpErrorKind::Proxy, "HTTP 403"},
      {"auth wanted", [](ConnectProxy& p) { p.refuse_with(407); }, HttpErrorKind::Proxy, "HTTP 407"},
      {"garbage", [](ConnectProxy& p) { p.reply_raw("SSH-2.0-nope\r\n\r\n"); }, HttpErrorKind::Proxy, ""},
      {"stray bytes", [](ConnectProxy& p) { p.reply_raw("HTTP/1.1 200 OK\r\n\r\n\x16\x03"); }, HttpErrorKind::Proxy,
       "before the tunnel"},
      {"closed", [](ConnectProxy& p) { p.reply_raw(""); }, HttpErrorKind::Proxy, ""},
  };
  for (const auto& c : cases) {
    ConnectProxy proxy;
    c.script(proxy);
    FakePanel panel;
    auto options = trusting();
    options.proxy = proxy.url();
    auto result = get(options, secret_url(panel));
    const auto error = expect_failure(result, c.kind, c.name);
    // find("") returns 0, so cases with an empty message check only the kind.
    EXPECT_NE(error.message.find(c.message), std::string::npos) << error.message;
    EXPECT_EQ(panel.connections(), 0u) << c.name;
  }

  test::RefusingPort refusing;
  auto unreachable = trusting();
  unreachable.proxy = "http://127.0.0.1:" + std::to_string(refusing.port());
  FakePanel panel;
  // A proxy that cannot be reached is a Connect error, not a Proxy one.
  expect_failure(get(unreachable, secret_url(panel)), HttpErrorKind::Connect, "proxy port closed");

  auto malformed = trusting();
  // Only http proxies are accepted; a socks5 URL is refused as Proxy before anything is sent.
  malformed.proxy = "socks5://127.0.0.1:1080";
  expect_failure(get(malformed, secret_url(panel)), HttpErrorKind::Proxy, "not an http proxy");
  EXPECT_EQ(panel.connections(), 0u);
}

// Each case fails as InvalidUrl before any connection: http on an https-only client, another
// scheme, CR/LF in a header value, a space in a header name or method, and a framing header the
// client must set itself.
TEST_F(HttpClientTest, RefusesBeforeSendingAnything) {
  FakePanel plain(std::nullopt);
  auto https_only = trusting();
  https_only.https_only = true;
  struct Case {
    std::string name;
    HttpClientOptions options;
    HttpRequest request;
  };
  const Case cases[] = {
      {"http on an https-only client", https_only, HttpRequest{.url = secret_url(plain)}},
      {"other scheme", trusting(), HttpRequest{.url = "ftp://127.0.0.1:" + std::to_string(plain.port()) + kPath}},
      {"header with a line break", trusting(),
       HttpRequest{.url = secret_url(plain), .headers = {{"x-hwid", "a\r\nx-injected: 1"}}}},
      {"header name with a space", trusting(), HttpRequest{.url = secret_url(plain), .headers = {{"x hwid", "a"}}}},
      {"framing header", trusting(), HttpRequest{.url = secret_url(plain), .headers = {{"Content-Length", "0"}}}},
      {"method with a space", trusting(), HttpRequest{.method = "GET /x", .url = secret_url(plain)}},
  };
  for (const auto& c : cases) {
    HttpClient client(io.get_executor(), c.options);
    expect_failure(send(client, c.request), HttpErrorKind::InvalidUrl, c.name);
  }
  EXPECT_EQ(plain.connections(), 0u);

  // The same plain URL is allowed when https_only is off.
  HttpClient plain_client(io.get_executor(), trusting());
  plain.on(kPath, PanelReply::text("plain is allowed here"));
  auto allowed = send(plain_client, HttpRequest{.url = secret_url(plain)});
  ASSERT_TRUE(allowed.ok()) << allowed.error().message;
  EXPECT_EQ(allowed->body, "plain is allowed here");
}

// connect_timeout covers the TCP connect, the TLS handshake and the proxy's CONNECT reply, and
// each reports "connection timed out".
TEST_F(HttpClientTest, ConnectDeadlineCutsAStalledConnect) {
  test::StalledListener stalled;
  FakePanel hanging_tls;
  hanging_tls.hang_handshakes(true);
  ConnectProxy silent_proxy;
  silent_proxy.stay_silent(true);
  FakePanel panel;
  const std::string stalled_url = "https://127.0.0.1:" + std::to_string(stalled.port()) + kPath;

  struct Case {
    std::string name;
    std::string url;
    std::optional<std::string> proxy;
  };
  const Case cases[] = {
      {"TCP handshake never completes", stalled_url, std::nullopt},
      {"TLS handshake never answered", secret_url(hanging_tls), std::nullopt},
      {"proxy never answers the CONNECT", secret_url(panel), silent_proxy.url()},
  };
  for (const auto& c : cases) {
    auto options = trusting();
    options.connect_timeout = 150ms;
    // The request deadline is far away, so only the connect deadline can end these cases.
    options.request_timeout = 60s;
    options.proxy = c.proxy;
    auto result = get(options, c.url);
    EXPECT_EQ(expect_failure(result, HttpErrorKind::Timeout, c.name).message, "connection timed out") << c.name;
  }
  // The hanging panel accepted the connection, but no handshake finished.
  EXPECT_EQ(hanging_tls.connections(), 1u);
  EXPECT_TRUE(hanging_tls.handshakes().empty());
}

// Once the request deadline passes, the error is "request timed out" and keeps any status already
// read: 0 when none arrived, otherwise the refusal's or 200.
TEST_F(HttpClientTest, RequestDeadlineCutsASlowReplyAndKeepsAStatusThatArrived) {
  auto stalled = [](PanelReply r, PanelReply::Framing framing) {
    r.framing = framing;
    r.stall_body = true;
    return r;
  };
  PanelReply announced = PanelReply::status_only(401, "first part");
  announced.announced_length = 100;
  struct Case {
    std::string name;
    PanelReply reply;
    unsigned status;
  };
  const Case cases[] = {
      {"never answers", PanelReply::silent(), 0},
      {"answers too late", PanelReply::text("late").after(30s), 0},
      {"refusal, length announced, body stalls", stalled(announced, PanelReply::Framing::Length), 401},
      {"refusal, chunked body stalls", stalled(PanelReply::status_only(403, "Device"), PanelReply::Framing::Chunked),
       403},
      {"server error, body until close stalls", stalled(PanelReply::status_only(503), PanelReply::Framing::UntilClose),
       503},
      {"success, body stalls", stalled(PanelReply::text("vless://a"), PanelReply::Framing::Chunked), 200},
  };
  // Plain HTTP: the kernel completes a loopback connection at once, so no handshake competes with the
  // deadline on a busy machine, and the deadline is far beyond any wait to be scheduled. The cases run
  // side by side, so the test waits for the deadline once.
  std::vector<std::unique_ptr<FakePanel>> panels;
  // Sized before any spawn, so the references passed to send_into stay valid; each panel lives
  // behind a unique_ptr for the same reason.
  std::vector<std::optional<SendResult>> results(std::size(cases));
  auto options = trusting();
  options.request_timeout = 3s;
  HttpClient side_by_side(io.get_executor(), options);
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    panels.push_back(std::make_unique<FakePanel>(std::nullopt));
    panels.back()->on(kPath, cases[i].reply);
    asio::co_spawn(io, send_into(side_by_side, secret_url(*panels.back()), results[i]), asio::detached);
  }
  // Returns only when all six requests have ended, after about one 3 s deadline since they run
  // side by side.
  io.run();
  io.restart();
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const auto& c = cases[i];
    ASSERT_TRUE(results[i].has_value()) << c.name;
    const auto error = expect_failure(*results[i], HttpErrorKind::Timeout, c.name);
    EXPECT_EQ(error.message, "request timed out") << c.name;
    EXPECT_EQ(error.status, c.status) << c.name;
    EXPECT_EQ(panels[i]->requests().size(), 1u) << c.name;
  }

  // The request's own limit overrides the client's; a reply inside the limit is read.
  FakePanel panel;
  panel.on(kPath, PanelReply::silent());
  panel.on("/soon", PanelReply::text("soon").after(20ms));
  HttpClient client(io.get_executor(), trusting());
  // The request's 200 ms takes the place of the client's 20 s; the /soon reply arrives after 20
  // ms, inside the client's own limit.
  expect_failure(send(client, HttpRequest{.url = secret_url(panel), .timeout = 200ms}), HttpErrorKind::Timeout);
  auto soon = send(client, HttpRequest{.url = panel.url("/soon")});
  ASSERT_TRUE(soon.ok()) << soon.error().message;
  EXPECT_EQ(soon->body, "soon");
}

// With a sink, each piece goes to it together with the status, and the response body stays empty.
// The cap still applies to what the sink gets. An idle gap ends the read with kIdleTimeoutMessage,
// keeping what arrived.
TEST_F(HttpClientTest, AStreamedBodyGoesToTheSinkAsItArrives) {
  std::string big(300 * 1024, '\0');
  // A repeating 23-letter pattern, so a dropped, repeated or reordered piece changes the result.
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>('a' + i % 23);
  auto framed = [](PanelReply r, PanelReply::Framing framing) {
    r.framing = framing;
    return r;
  };
  auto stalled = [](PanelReply r) {
    // It announces 100 bytes more than it sends, so the reader waits for bytes that never come.
    r.announced_length = r.body.size() + 100;
    r.stall_body = true;
    return r;
  };
  struct Case {
    std::string name;
    PanelReply reply;
    std::size_t cap;
    std::optional<HttpErrorKind> error;
    std::string message;   // the error's, when one is expected
    std::string received;  // what the sink got: everything that arrived before the end
    unsigned status;
  };
  const Case cases[] = {
      {"length", PanelReply::text(big), big.size(), std::nullopt, "", big, 200},
      {"chunked", framed(PanelReply::text(big), PanelReply::Framing::Chunked), big.size(), std::nullopt, "", big, 200},
      {"until close", framed(PanelReply::text(big), PanelReply::Framing::UntilClose), big.size(), std::nullopt, "", big,
       200},
      {"a refusal's body", PanelReply::status_only(403, "no"), 1024, std::nullopt, "", "no", 403},
      {"over the cap", framed(PanelReply::text(big), PanelReply::Framing::Chunked), 1024, HttpErrorKind::BodyTooLarge,
       "reply body too large", "", 200},
      // Nothing more arrives: the idle limit ends it long before the request's, and what came is kept.
      {"stalls", stalled(PanelReply::text("first part")), 1024, HttpErrorKind::Timeout,
       std::string(kIdleTimeoutMessage), "first part", 200},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakePanel panel;
    panel.on(kPath, c.reply);
    HttpClient client(io.get_executor(), trusting());
    std::string received;
    std::vector<unsigned> statuses;
    HttpRequest request{.url = secret_url(panel), .max_body = c.cap};
    // Only where the body stalls: elsewhere a loaded machine could make a gap of its own.
    if (c.error == HttpErrorKind::Timeout) request.idle_timeout = 1s;
    request.body_sink = [&](unsigned status, std::string_view piece) -> Result<void, std::string> {
      statuses.push_back(status);
      received += piece;
      return {};
    };
    auto result = send(client, std::move(request));
    if (c.error) {
      const auto error = expect_failure(result, *c.error);
      EXPECT_EQ(error.message, c.message);
      EXPECT_EQ(error.status, c.status);
      // An empty expectation is not compared; for "over the cap" only the size limit below is
      // checked.
      if (!c.received.empty()) {
        EXPECT_EQ(received, c.received);
      }
      EXPECT_LE(received.size(), c.cap);
      continue;
    }
    ASSERT_TRUE(result.ok()) << result.error().message;
    EXPECT_EQ(result->status, c.status);
    EXPECT_TRUE(result->body.empty());
    EXPECT_EQ(received, c.received);
    // Every piece, a refusal's included, arrives tagged with the reply's one status.
    EXPECT_EQ(std::set<unsigned>(statuses.begin(), statuses.end()), std::set<unsigned>{c.status});
  }

  // The sink refusing a piece ends the request with its reason.
  FakePanel panel;
  panel.on(kPath, PanelReply::text(big));
  HttpClient client(io.get_executor(), trusting());
  HttpRequest request{.url = secret_url(panel)};
  // The sink's error text becomes the message of a Protocol error.
  request.body_sink = [](unsigned, std::string_view) -> Result<void, std::string> { return std::string("disk full"); };
  EXPECT_EQ(expect_failure(send(client, std::move(request)), HttpErrorKind::Protocol).message, "disk full");
}

TEST_F(HttpClientTest, ConnectionRefusedIsAConnectError) {
  test::RefusingPort refusing;
  auto result = get(trusting(), "https://127.0.0.1:" + std::to_string(refusing.port()) + kPath);
  expect_failure(result, HttpErrorKind::Connect);
}

TEST_F(HttpClientTest, ResolvesLocalhostWhenNoAddressIsGiven) {
  FakePanel panel;
  panel.on("/x", PanelReply::text("by name"));
  auto options = trusting();
  auto by_url = get(options, panel.url("/x", "localhost"));
  ASSERT_TRUE(by_url.ok()) << by_url.error().message;
  // resolve_to may hold a name as well as an address; "localhost" is resolved either way.
  options.resolve_to = "localhost";
  auto by_pin = get(options, panel.url("/x", "localhost"));
  ASSERT_TRUE(by_pin.ok()) << by_pin.error().message;
}

// The caller's group is won by another operation before the request has even started, so the
// caller stops waiting at once. That cancellation must not reach the request: a spawned coroutine
// cancelled before its first step throws outside any handler and ends the process. The request runs
// to its own end and the caller gets its answer.
TEST_F(HttpClientTest, ACallerThatStopsWaitingDoesNotCancelTheRequest) {
  FakePanel panel;
  panel.on(kPath, PanelReply::text("answered"));
  HttpClient client(io.get_executor(), trusting());
  std::optional<SendResult> answer;
  // 2 is neither index, so if the group never finished, the final check fails on it.
  std::size_t winner = 2;
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        HttpRequest request{.url = secret_url(panel)};
        auto [order, failure, result] =
            co_await asio::experimental::make_parallel_group(
                asio::co_spawn(io, optional_of(client.send(std::move(request))), asio::deferred),
                asio::dispatch(io, asio::deferred))
                .async_wait(asio::experimental::wait_for_one(), asio::use_awaitable);
        winner = order[0];
        // failure is the spawned coroutine's exception, if any. The group waits for the request to
        // end, and the request ends with its own answer.
        if (!failure) answer = std::move(result);
      },
      asio::detached);
  io.run();
  EXPECT_EQ(winner, 1u);
  ASSERT_TRUE(answer.has_value());
  ASSERT_TRUE(answer->ok()) << answer->error().message;
  EXPECT_EQ((*answer)->body, "answered");
}

TEST_F(HttpClientTest, RequestsRunConcurrentlyOnAThreadPoolAndOutliveTheirClient) {
  FakePanel panel;
  panel.on("/x", PanelReply::text("pooled").after(10ms));
  asio::thread_pool pool(4);
  std::vector<std::future<std::optional<SendResult>>> futures;
  {
    // The client is destroyed as the block ends, while the eight requests are still waiting on
    // their 10 ms replies.
    HttpClient client(pool.get_executor(), trusting());
    for (int i = 0; i < 8; ++i) {
      futures.push_back(
          asio::co_spawn(pool, optional_of(client.send(HttpRequest{.url = panel.url("/x")})), asio::use_future));
    }
  }
  // Every request still completes with its own reply after the client is gone.
  for (auto& future : futures) {
    auto result = future.get();
    ASSERT_TRUE(result.has_value());
    ASSERT_TRUE(result->ok()) << result->error().message;
    EXPECT_EQ((*result)->body, "pooled");
  }
  EXPECT_EQ(panel.requests().size(), 8u);
}

}  // namespace
}  // namespace velmora::net

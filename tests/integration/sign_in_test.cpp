/*
 * Integration tests of the sign_in command on a running client. A long access key that carries its
 * own links signs in with no panel request. A short key is checked with the panel, reached first
 * at its pinned address and, when that is dead, through the direct client. Panel refusals map to
 * error kinds and leave the user signed out, and a cached account belongs only to the key that
 * fetched it. Signing out of a live connection disconnects first and gives the user back their own
 * proxy.
 */
#include "account/access_key.hpp"
#include "connect_fixture.hpp"
#include "util/app_error.hpp"

namespace velmora {
namespace {

using SignInTest = ConnectTest;

// Wraps the key under "token", the argument object sign_in takes; each caller dumps it to text.
json sign_in_args(const std::string& key) { return json{{"token", key}}; }

TEST_F(SignInTest, LongKeySignsInWithoutThePanel) {
  start_client();
  const std::string link = reality(443, "Oslo");
  // The long key bundles the token with two links, one of them malformed, and sign-in still
  // returns null: a bad link in the bundle does not refuse the key.
  EXPECT_TRUE(
      call("sign_in", sign_in_args(account::encode_access_key(kRoadToken, {link, "vless://broken"})).dump()).is_null());
  EXPECT_TRUE(panel.requests().empty());
  EXPECT_EQ(call("signed_in"), true);
  // No panel request was made, so no account was fetched, and asking for it fails with
  // AccountUnavailable rather than answering.
  EXPECT_EQ(call_error("account"), error_text(ErrorKind::AccountUnavailable));
}

TEST_F(SignInTest, ShortKeyIsCheckedWithThePanelAndCachesTheAccount) {
  start_client();
  sign_in_with_links({reality(443, "Oslo")});
  json account = call("sign_in", sign_in_args(kRoadToken).dump());
  EXPECT_EQ(account["username"], "road");
  EXPECT_EQ(account["status"], "active");
  EXPECT_EQ(call("account"), account);  // cached, while disconnected
  // The links of the earlier key are gone: the next connect asks the panel for the subscription.
  set_panel_links({reality(vpn.add_port(test::Behaviour::ok()), "Fresh")});
  call("connect");
  bool fetched = false;
  // Scans every recorded panel request for the links path; one match shows the connect fetched the
  // subscription instead of reusing the earlier key's links.
  for (const auto& r : panel.requests()) fetched = fetched || r.path == links_path();
  EXPECT_TRUE(fetched);
  EXPECT_EQ(statuses().back(), "connected");
}

TEST_F(SignInTest, ThePanelIsAskedAtItsPinnedAddressFirstWithoutAServerName) {
  start_client();
  call("sign_in", sign_in_args(kRoadToken).dump());
  // One handshake only: the pinned address answered, so no fallback ran, and the null entry means
  // no server name was sent.
  ASSERT_EQ(panel.handshakes().size(), 1u);
  EXPECT_EQ(panel.handshakes()[0], std::nullopt);
}

TEST_F(SignInTest, ADeadPinnedAddressFallsBackToTheDirectClient) {
  ClientOptions o = road_options();
  o.setup.endpoints.panel_ip = "127.0.0.3";  // nothing listens there
  start_client_with(std::move(o));
  // Sign-in still succeeds because the client falls back once the pinned address fails.
  EXPECT_EQ(call("sign_in", sign_in_args(kRoadToken).dump())["username"], "road");
  ASSERT_EQ(panel.handshakes().size(), 1u);
  // Only the fallback's handshake reaches the panel, and it names "localhost", unlike the
  // pinned-address path.
  EXPECT_EQ(panel.handshakes()[0], "localhost");
}

// One panel reply and what sign-in must report for it; when text is set it replaces the standard
// message of expected, which here only the Internal case needs.
struct Refusal {
  const char* what;
  test::PanelReply reply;
  ErrorKind expected;
  const char* text;  // for Internal
};

TEST_F(SignInTest, ShortKeyRefusalsAreMappedAndNothingIsStored) {
  start_client();
  const Refusal refusals[] = {
      {"server error", test::PanelReply::status_only(500), ErrorKind::PanelUnreachable, nullptr},
      {"unknown key", test::PanelReply::status_only(404), ErrorKind::TokenNotFound, nullptr},
      {"unauthorised", test::PanelReply::status_only(401), ErrorKind::TokenNotFound, nullptr},
      {"device limit", test::PanelReply::status_only(403, "Device limit reached"), ErrorKind::DeviceLimit, nullptr},
      {"forbidden otherwise", test::PanelReply::status_only(403, "no"), ErrorKind::TokenNotFound, nullptr},
      {"garbage", test::PanelReply::json("{\"username\":"), ErrorKind::Internal, "internal: unexpected panel response"},
  };
  for (const auto& r : refusals) {
    SCOPED_TRACE(r.what);
    // Replacing the info reply each round lets one client go through every case; signed_in staying
    // false after each shows nothing from a refused key was stored.
    panel.on(info_path(), r.reply);
    std::string error = call_error("sign_in", sign_in_args(kRoadToken).dump());
    EXPECT_EQ(error, r.text ? std::string(r.text) : std::string(error_text(r.expected)));
    EXPECT_EQ(call("signed_in"), false);
  }
  // Text that is no key at all is refused as InvalidToken.
  EXPECT_EQ(call_error("sign_in", sign_in_args("not a key").dump()), error_text(ErrorKind::InvalidToken));
  EXPECT_EQ(call("signed_in"), false);
}

// Switching keys swaps the account: a long-key sign-in drops the short key's cached account, and
// after sign-out the error turns into "not signed in".
TEST_F(SignInTest, OneUserNeverSeesAnothersAccount) {
  start_client();
  call("sign_in", sign_in_args(kRoadToken).dump());
  EXPECT_EQ(call("account")["username"], "road");
  sign_in_with_links({reality(443, "Oslo")});
  EXPECT_EQ(call_error("account"), error_text(ErrorKind::AccountUnavailable));
  call("sign_in", sign_in_args(kRoadToken).dump());
  call("sign_out");
  EXPECT_EQ(call_error("account"), "not signed in");
  sign_in_with_links({reality(443, "Oslo")});
  EXPECT_EQ(call_error("account"), error_text(ErrorKind::AccountUnavailable));
}

TEST_F(SignInTest, SignOutWhileConnectedDisconnectsFirst) {
  start_client();
  sign_in_with_links({reality(vpn.add_port(test::Behaviour::ok()), "Oslo")});
  call("connect");
  EXPECT_EQ(proxy_server(), client_proxy());
  EXPECT_EQ(call("account")["username"], "road");  // fetched through the tunnel while connected
  EXPECT_TRUE(call("sign_out").is_null());
  EXPECT_EQ(statuses().back(), "disconnected");
  EXPECT_EQ(call("signed_in"), false);
  EXPECT_EQ(call_error("account"), "not signed in");
  // The system proxy is back on the user's own setting, and the core process exits shortly after.
  expect_users_proxy();
  EXPECT_TRUE(test::eventually([&] { return running_cores().empty(); }));
  // Signed out, connect is refused before any attempt.
  EXPECT_EQ(call_error("connect"), "not signed in");
}

}  // namespace
}  // namespace velmora

// Signing in through the real window: a key typed into the field and Enter, as a person does it,
// checked against what the panel received and what the client stored.
#include "e2e/real_client/desktop.hpp"
#include "e2e/real_client/real_client_fixture.hpp"
#include "util/app_error.hpp"

namespace velmora::e2e {
namespace {

using test::Behaviour;

using SignIn = RealClient;

std::string text(ErrorKind kind) { return std::string(error_text(kind)); }

TEST_F(SignIn, ALongKeySignsInWithoutAskingThePanel) {
  ASSERT_NO_FATAL_FAILURE(launch());
  const std::uint16_t route = vpn.add_port(Behaviour::ok());
  ASSERT_NO_FATAL_FAILURE(type_key(long_key("longkey7c1f", route)));
  shot("key typed");
  press_enter();
  ASSERT_TRUE(wait_for_button("Connect"));
  shot("signed in");
  EXPECT_EQ(stored_token(), "longkey7c1f");
  EXPECT_EQ(stored_links(), std::vector<std::string>{route_link(route)});
  EXPECT_TRUE(panel.requests().empty());
}

TEST_F(SignIn, AShortKeyIsCheckedWithThePanel) {
  const std::string token = "shortkey3a9d";
  panel.on(info_path(token), account_reply());
  ASSERT_NO_FATAL_FAILURE(launch());
  ASSERT_NO_FATAL_FAILURE(type_key(token));
  press_enter();
  ASSERT_TRUE(wait_for_button("Connect"));
  shot("signed in");
  EXPECT_EQ(stored_token(), token);
  EXPECT_TRUE(stored_links().empty());
  auto asked = panel_requests_to(info_path(token));
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].method, "GET");
  EXPECT_TRUE(asked[0].header("user-agent").value_or("").starts_with("velmora/"));
  EXPECT_EQ(panel.requests().size(), 1u);
}

// The key goes behind the window's back (a sign-out whose disconnect failed, another copy of the
// client, a store emptied by hand): Connect is refused for want of a key, and the window signs out
// rather than do nothing.
TEST_F(SignIn, AConnectWithTheKeyGoneShowsTheSignInScreen) {
  ASSERT_NO_FATAL_FAILURE(sign_in("gonekey5e2a"));
  ASSERT_NO_FATAL_FAILURE(clear_stored_key());
  ASSERT_NO_FATAL_FAILURE(click_button("Connect"));
  ASSERT_TRUE(wait_for("the sign-in screen", [](const std::vector<Element>& e) {
    return find(e, "password text", "Access key");
  })) << "the window stayed signed in without a key";
  shot("signed out");
  EXPECT_TRUE(cores().empty());
}

// The same from the tray, the window open or closed to the tray before: the toggle's failure brings the
// window forward, and it must show the sign-in screen rather than offer a Connect that does nothing.
TEST_F(SignIn, ATrayConnectWithTheKeyGoneShowsTheSignInScreen) {
  const std::string token = "traygone7d3b";
  ASSERT_NO_FATAL_FAILURE(sign_in(token));
  ASSERT_TRUE(eventually([&] { return tray->has_item(); })) << "the client's tray item never registered";
  for (const bool closed_to_tray : {false, true}) {
    SCOPED_TRACE(closed_to_tray ? "closed to the tray" : "window open");
    if (closed_to_tray) {
      ASSERT_NO_FATAL_FAILURE(type_key(long_key(token, route)));
      press_enter();
      ASSERT_TRUE(wait_for_button("Connect"));
      ASSERT_NO_FATAL_FAILURE(close_to_tray());
    }
    ASSERT_NO_FATAL_FAILURE(clear_stored_key());
    ASSERT_TRUE(tray->click("Connect"));
    ASSERT_TRUE(wait_for("the sign-in screen", [](const std::vector<Element>& e) {
      return find(e, "password text", "Access key");
    })) << "the window stayed signed in without a key";
    EXPECT_TRUE(desktop::window_named("velmora"));
    shot(closed_to_tray ? "signed out, from the tray" : "signed out, the window open");
    EXPECT_FALSE(sign_in_error()) << *sign_in_error();
    EXPECT_TRUE(cores().empty());
  }
  EXPECT_TRUE(running());
}

struct Refusal {
  const char* what;
  std::string key;
  std::optional<test::PanelReply> reply;  // none: refused before anything is sent
  std::string shown;
  std::size_t asked = 1;  // requests the panel receives: a network failure at the pinned address is
                          // tried again at the host's own
};

TEST_F(SignIn, EachRefusalIsShownAndNothingIsKept) {
  // Neighbouring rows show different texts, so each row's text proves its own attempt ended.
  const std::vector<Refusal> refusals = {
      {"not a key", "not a key!", std::nullopt, text(ErrorKind::InvalidToken), 0},
      {"unknown to the panel", "refused01", test::PanelReply::status_only(404), text(ErrorKind::TokenNotFound)},
      {"a long key cut short", "vo1.eyJrIjoiYWJj", std::nullopt, text(ErrorKind::InvalidToken), 0},
      {"not authorised", "refused02", test::PanelReply::status_only(401), text(ErrorKind::TokenNotFound)},
      {"device limit", "refused03", test::PanelReply::status_only(403, "Device limit reached"),
       text(ErrorKind::DeviceLimit)},
      {"forbidden", "refused04", test::PanelReply::status_only(403, "Forbidden"), text(ErrorKind::TokenNotFound)},
      {"panel failing", "refused05", test::PanelReply::status_only(502), text(ErrorKind::PanelUnreachable)},
      {"unreadable account", "refused06", test::PanelReply::json("[]"), "internal: unexpected panel response"},
      {"not HTTP", "refused07", test::PanelReply::garbage(), text(ErrorKind::PanelUnreachable), 2},
  };
  ASSERT_NO_FATAL_FAILURE(launch());
  for (const auto& row : refusals) {
    SCOPED_TRACE(row.what);
    if (row.reply) panel.on(info_path(row.key), *row.reply);
    ASSERT_NO_FATAL_FAILURE(type_key(row.key));
    press_enter();
    ASSERT_TRUE(wait_for("the error \"" + row.shown + "\"", [&](const std::vector<Element>& e) -> const Element* {
      const Element* error = find_text(e, "notification", row.shown);
      const Element* button = find(e, "push button", "Sign in");
      return button && button->enabled ? error : nullptr;
    }));
    shot(row.what);
    EXPECT_EQ(panel_requests_to(info_path(row.key)).size(), row.asked);
    EXPECT_EQ(stored_token(), std::nullopt);
  }
  EXPECT_TRUE(running());
}

class PanelDown : public RealClient {
 protected:
  void SetUp() override {
    panel_starts_down = true;
    RealClient::SetUp();
  }
};

// Every try fails at once on the closed port; the client must keep answering, and sign in once the
// panel is back.
TEST_F(PanelDown, ShortKeyTriesShowTheErrorAndTheClientLivesOn) {
  const std::string token = "downkey5e21";
  const std::string unreachable = text(ErrorKind::PanelUnreachable);
  ASSERT_NO_FATAL_FAILURE(launch());
  ASSERT_NO_FATAL_FAILURE(type_key(token));
  for (int attempt = 0; attempt < 30 && running(); ++attempt) {
    SCOPED_TRACE(attempt);
    press_enter();
    ASSERT_TRUE(wait_for("the error after a try", [&](const std::vector<Element>& e) -> const Element* {
      const Element* button = find(e, "push button", "Sign in");
      return button && button->enabled ? find_text(e, "notification", unreachable) : nullptr;
    }));
  }
  shot("panel down");
  ASSERT_TRUE(running()) << "the client ended while the panel was down";
  EXPECT_EQ(stored_token(), std::nullopt);

  panel.on(info_path(token), account_reply());
  ASSERT_TRUE(door->open());
  press_enter();
  ASSERT_TRUE(wait_for_button("Connect"));
  shot("panel back");
  EXPECT_EQ(stored_token(), token);
}

}  // namespace
}  // namespace velmora::e2e

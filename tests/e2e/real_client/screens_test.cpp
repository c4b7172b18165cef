// Every screen of the app reached as a person reaches it, by clicking through the real window, each
// kept as a screenshot of the run and recognised by what a screen reader announces: its title.
#include "e2e/real_client/desktop.hpp"
#include "e2e/real_client/real_client_fixture.hpp"
#include "support/files.hpp"
#include "util/strict_json.hpp"

namespace velmora::e2e {
namespace {

using Screens = RealClient;

// An enabled node with this role (any, when empty) whose name starts with `prefix`.
const Element* named_from(const std::vector<Element>& elements, std::string_view role, std::string_view prefix) {
  for (const auto& e : elements)
    if ((role.empty() || e.role == role) && e.name.starts_with(prefix) && e.enabled) return &e;
  return nullptr;
}

TEST_F(Screens, EachScreenOpensFromTheWindow) {
  ASSERT_NO_FATAL_FAILURE(sign_in("screens4d2e"));
  auto sheet = [&](const std::string& title) {
    return wait_for("the sheet \"" + title + "\"", [&](const auto& e) { return find(e, "dialog", title); });
  };

  ASSERT_TRUE(wait_for("the home screen's state", [](const auto& e) { return find_text(e, "", "Not protected\n"); }));
  shot("home");

  ASSERT_NO_FATAL_FAILURE(click_on("push button", "Change location"));
  ASSERT_TRUE(sheet("Location"));
  shot("location sheet");
  ASSERT_TRUE(desktop::keys({"Escape"}));
  ASSERT_TRUE(eventually([&] { return !find(screen(), "dialog", "Location"); })) << "Escape left the sheet open";

  ASSERT_NO_FATAL_FAILURE(
      click(wait_for("the home line", [](const auto& e) { return named_from(e, "push button", "Open your route"); })));
  ASSERT_TRUE(wait_for_heading("Your route"));
  shot("route view");

  ASSERT_NO_FATAL_FAILURE(click_on("push button", "Edit route"));
  ASSERT_TRUE(wait_for_heading("Edit route"));
  shot("route editor");

  // The editor's stops open their sheets as pop-ups.
  ASSERT_NO_FATAL_FAILURE(click(wait_for("the way in on the line", [](const auto& e) {
    return named_from(e, "combo box", "Automatic Tries each way in");
  })));
  ASSERT_TRUE(sheet("Way in"));
  shot("stop sheet");
  ASSERT_TRUE(desktop::keys({"Escape"}));
  ASSERT_TRUE(eventually([&] { return !find(screen(), "dialog"); })) << "Escape left the stop sheet open";

  // Split tunnelling waits among the spare stops: a click puts it on the line, and its own click opens
  // its sheet with the split editor.
  ASSERT_NO_FATAL_FAILURE(click_on("push button", "Split tunneling"));
  ASSERT_NO_FATAL_FAILURE(click(wait_for("split tunnelling on the line",
                                         [](const auto& e) { return named_from(e, "combo box", "Split tunneling"); })));
  ASSERT_TRUE(sheet("Split tunneling"));
  ASSERT_TRUE(wait_for("the split editor", [](const auto& e) { return named_from(e, "", "All but these"); }));
  shot("split editor");
  ASSERT_TRUE(desktop::keys({"Escape"}));
  ASSERT_TRUE(eventually([&] { return !find(screen(), "dialog"); })) << "Escape left the split sheet open";

  ASSERT_NO_FATAL_FAILURE(click_on("push button", "Account"));
  ASSERT_TRUE(wait_for_heading("Account"));
  shot("account");

  ASSERT_NO_FATAL_FAILURE(click_on("push button", "Settings"));
  ASSERT_TRUE(wait_for_heading("Settings"));
  shot("settings");

  ASSERT_NO_FATAL_FAILURE(click_on("push button", "Test this network"));
  ASSERT_TRUE(wait_for_heading("Network test"));
  shot("network test");
  EXPECT_TRUE(running());
}

// The user picks Russian in the settings, then English and Quit from the tray at once: the page's
// command to store English is still on its way when the quit comes, and the next start must come up in
// English all the same.
TEST_F(Screens, ALanguagePickedRightBeforeQuitIsTheNextStartsLanguage) {
  ASSERT_NO_FATAL_FAILURE(sign_in("screens5e9b"));
  ASSERT_TRUE(eventually([&] { return tray->has_item(); })) << "the client's tray item never registered";
  ASSERT_NO_FATAL_FAILURE(click_on("push button", "Settings"));
  ASSERT_TRUE(wait_for_heading("Settings"));
  const auto language = [&](const std::string& name) {
    return wait_for("the language " + name, [&](const auto& e) { return named_from(e, "", name); });
  };
  ASSERT_NO_FATAL_FAILURE(click(language("Русский")));
  const auto tray_quits_in = [&](const std::string& quit) {
    return eventually([&] {
      const auto labels = tray->labels();
      return std::find(labels.begin(), labels.end(), quit) != labels.end();
    });
  };
  ASSERT_TRUE(tray_quits_in("Выход")) << "the tray never followed the page into Russian";
  shot("russian");

  ASSERT_NO_FATAL_FAILURE(click(language("English")));
  // The tray's entry is named in whichever language the client has taken by now.
  ASSERT_TRUE(tray->click("Выход") || tray->click("Quit velmora"));
  EXPECT_EQ(wait_exit(std::chrono::seconds(120)), 0);
  auto settings = parse_strict_json(test::file_text(config_folder() / "settings.json"));
  ASSERT_TRUE(settings) << "no settings file";
  EXPECT_EQ((*settings)["language"], "en");

  // The start waits for the home screen's button named in English.
  ASSERT_NO_FATAL_FAILURE(launch());
  EXPECT_TRUE(tray_quits_in("Quit velmora"));
}

}  // namespace
}  // namespace velmora::e2e

// The tray on a session bus: quiet without a StatusNotifier host, and, with the tests' tray host on
// the bus, a registered item whose exported menu can be read and clicked as a desktop would.
#include "shell/gtk/gtk_tray.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e/gtk_shell/gtk_test_loop.hpp"
#include "e2e/tray_host/tray_host.hpp"
#include "support/temp_dir.hpp"

namespace velmora::shell::gtk {
namespace {

using test::off_main;
using test::pump_until;

std::vector<TrayItem> menu_items() {
  return {{"status", "Not connected", false, false},
          {"toggle", "Connect", true, true},
          {"open", "Open velmora", true, false},
          {"quit", "Quit velmora", true, true}};
}

TEST(GtkTray, QuietWithoutTrayHost) {
  TempDir dir;
  auto tray = make_gtk_tray(GtkTrayOptions{.icon_dir = dir.path()});
  ASSERT_TRUE(tray) << tray.error().message();
  std::vector<std::string> clicked;
  (*tray)->set_menu(menu_items(), [&](std::string_view id) { clicked.emplace_back(id); });
  (*tray)->set_item_text("status", "Connected · Tokyo");
  (*tray)->set_item_enabled("toggle", false);
  (*tray)->set_item_text("no-such-item", "ignored");
  (*tray)->set_tooltip("velmora: Connected");
  (*tray)->set_activate_handler([] {});
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
  EXPECT_FALSE((*tray)->shown_by_host());
  EXPECT_TRUE(std::filesystem::exists(dir.path() / "velmora.png"));
  EXPECT_TRUE(clicked.empty());
}

TEST(GtkTray, MenuIsExportedAndClickableThroughTheHost) {
  test::TrayHost host;
  ASSERT_TRUE(host.serving()) << "the session bus refused the watcher's name";

  TempDir dir;
  auto made = make_gtk_tray(GtkTrayOptions{.icon_dir = dir.path()});
  ASSERT_TRUE(made) << made.error().message();
  auto& tray = *made;
  std::vector<std::string> clicked;
  int activations = 0;
  tray->set_menu(menu_items(), [&](std::string_view id) { clicked.emplace_back(id); });
  tray->set_activate_handler([&] { ++activations; });
  tray->set_item_text("quit", "Выход");
  ASSERT_TRUE(pump_until([&] { return host.has_item() && tray->shown_by_host(); }));

  // The item is served on this thread's loop: the host calls it from another while the loop turns.
  EXPECT_EQ(off_main([&] { return host.labels(); }),
            (std::vector<std::string>{"Not connected", "Connect", "Open velmora", "Выход"}));
  EXPECT_TRUE(off_main([&] { return host.click("Connect"); }));
  EXPECT_TRUE(off_main([&] { return host.click("Выход"); }));
  ASSERT_TRUE(pump_until([&] { return clicked.size() == 2; }));
  EXPECT_EQ(clicked, (std::vector<std::string>{"toggle", "quit"}));

  // A middle click on the icon stands for activating it.
  EXPECT_TRUE(off_main([&] { return host.activate_secondary(); }));
  ASSERT_TRUE(pump_until([&] { return activations == 1; }));
  EXPECT_EQ(clicked.size(), 2u);
}

}  // namespace
}  // namespace velmora::shell::gtk

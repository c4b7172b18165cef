// The tray on a session bus: quiet without a StatusNotifier host, and, with the tests' tray host on
// the bus, a registered item whose exported menu can be read and clicked as a desktop would.
#include "shell/gtk/gtk_tray.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <functional>
#include <string>
#include <vector>

#include "e2e/gtk_shell/gtk_test_loop.hpp"
#include "e2e/tray_host/tray_host.hpp"
#include "shell/assets/asset.hpp"
#include "support/files.hpp"
#include "support/temp_dir.hpp"

namespace velmora::shell::gtk {
namespace {

using test::off_main;
using test::pump_until;
using test::pump_until_read;

std::vector<TrayItem> menu_items() {
  return {{"status", "Not connected", false, false},
          {"toggle", "Connect", true, true},
          {"open", "Open velmora", true, false},
          {"quit", "Quit velmora", true, true}};
}

TEST(GtkTray, QuietWithoutTrayHost) {
  test::TempDir dir;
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

  test::TempDir dir;
  // An id of its own: an indicator of an earlier case may still wait for its bus on the loop, and
  // would then serve a stale item where this one's belongs.
  auto made = make_gtk_tray(GtkTrayOptions{.id = "velmora-hosted", .icon_dir = dir.path()});
  ASSERT_TRUE(made) << made.error().message();
  auto& tray = *made;
  std::vector<std::string> clicked;
  int activations = 0;
  tray->set_menu(menu_items(), [&](std::string_view id) { clicked.emplace_back(id); });
  tray->set_activate_handler([&] { ++activations; });
  tray->set_item_text("quit", "Выход");
  ASSERT_TRUE(pump_until([&] { return host.has_item() && tray->shown_by_host(); }))
      << "the host was never asked to show the item";

  // The item is served on this thread's loop: the host calls it from another while the loop turns.
  // The menu goes on the bus on its own, so the host may find the item a moment before it.
  const std::vector<std::string> menu{"Not connected", "Connect", "Open velmora", "Выход"};
  ASSERT_TRUE(pump_until_read([&] { return off_main([&] { return host.labels(); }) == menu; }))
      << "the host never read the menu";
  EXPECT_TRUE(off_main([&] { return host.click("Connect"); }));
  EXPECT_TRUE(off_main([&] { return host.click("Выход"); }));
  ASSERT_TRUE(pump_until([&] { return clicked.size() == 2; })) << "the clicks never reached the tray";
  EXPECT_EQ(clicked, (std::vector<std::string>{"toggle", "quit"}));

  // A middle click on the icon stands for activating it.
  EXPECT_TRUE(off_main([&] { return host.activate_secondary(); }));
  ASSERT_TRUE(pump_until([&] { return activations == 1; })) << "the middle click never reached the tray";
  EXPECT_EQ(clicked.size(), 2u);
}

long peak_resident_kib() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

// The icon file is checked on the main thread at start: whatever stands in its place is replaced by
// the icon without being followed, waited on or read whole.
TEST(GtkTray, IconFileInPlaceIsCheckedWithoutReadingMoreThanTheIcon) {
  namespace fs = std::filesystem;
  const auto png = assets::app_icon_png();
  const std::string icon(reinterpret_cast<const char*>(png.data()), png.size());
  ASSERT_FALSE(icon.empty());
  test::TempDir outside;
  const fs::path elsewhere = outside.path() / "icon.png";
  test::write_text(elsewhere, icon);
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> plant;
  };
  const Case cases[] = {
      {"the icon", [&](const fs::path& f) { test::write_text(f, icon); }},
      {"another picture", [](const fs::path& f) { test::write_text(f, "not the icon"); }},
      {"a link to the icon", [&](const fs::path& f) { fs::create_symlink(elsewhere, f); }},
      {"a FIFO", [](const fs::path& f) { ASSERT_EQ(::mkfifo(f.c_str(), 0600), 0); }},
      {"a huge file",
       [](const fs::path& f) {
         test::write_text(f, "x");
         fs::resize_file(f, std::uintmax_t{1} << 30);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    const fs::path file = dir.path() / "velmora.png";
    c.plant(file);
    const long peak_before = peak_resident_kib();
    auto tray = make_gtk_tray(GtkTrayOptions{.icon_dir = dir.path()});
    ASSERT_TRUE(tray) << tray.error().message();
    EXPECT_LT(peak_resident_kib() - peak_before, 256 * 1024) << "the file was read whole";
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(file)));
    EXPECT_EQ(test::file_text(file), icon);
  }
  EXPECT_EQ(test::file_text(elsewhere), icon);
}

}  // namespace
}  // namespace velmora::shell::gtk

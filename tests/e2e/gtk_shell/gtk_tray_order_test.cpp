// The tray item reaches the tray host whatever the order in which the indicator gets its own bus
// connection and sees the host, and reaches it again when the host restarts. The indicator library
// builds its request to the host from that connection when it sees the host appear; seeing the host
// first, it prints a GLib-GIO critical ("g_dbus_proxy_new: assertion 'G_IS_DBUS_CONNECTION
// (connection)' failed") and never asks. Each case runs in a program of its own (see CMakeLists.txt):
// an indicator left in that state is never freed.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "e2e/gtk_shell/gtk_test_loop.hpp"
#include "e2e/gtk_shell/indicator_bus_gate.hpp"
#include "e2e/tray_host/tray_host.hpp"
#include "shell/gtk/gtk_tray.hpp"
#include "support/temp_dir.hpp"

namespace velmora::shell::gtk {
namespace {

namespace gate = test::indicator_bus_gate;
using test::off_main;
using test::pump_until;
using test::pump_until_read;

void item_reaches_host(bool host_first) {
  std::optional<test::TrayHost> host;
  if (host_first) {
    host.emplace();
    ASSERT_TRUE(host->serving()) << "the session bus refused the watcher's name";
  }
  test::TempDir dir;
  std::vector<std::function<void()>> later;
  gate::hold();
  auto made = make_gtk_tray(GtkTrayOptions{.icon_dir = dir.path(), .look_again_later = [&](std::function<void()> look) {
                                             later.push_back(std::move(look));
                                           }});
  ASSERT_TRUE(made) << made.error().message();
  auto& tray = *made;
  std::vector<std::string> clicked;
  tray->set_menu({{"status", "Not connected", false, false}, {"toggle", "Connect", true, true}},
                 [&](std::string_view id) { clicked.emplace_back(id); });
  if (!host_first) {
    host.emplace();
    ASSERT_TRUE(host->serving()) << "the session bus refused the watcher's name";
  }
  ASSERT_TRUE(pump_until([] { return gate::host_proxy_requests() > 0; })) << "the indicator never saw the host appear";

  gate::release();
  ASSERT_TRUE(pump_until(gate::delivered)) << "the indicator's bus never came";
  // Every look the tray put off runs now that the item is on the bus.
  ASSERT_TRUE(pump_until([&] {
    for (auto& look : std::exchange(later, {})) look();
    return host->has_item() && tray->shown_by_host();
  })) << "the host was never asked to show the item";

  const std::vector<std::string> menu{"Not connected", "Connect"};
  ASSERT_TRUE(pump_until_read([&] { return off_main([&] { return host->labels(); }) == menu; }))
      << "the host never read the menu";
  EXPECT_TRUE(off_main([&] { return host->click("Connect"); }));
  ASSERT_TRUE(pump_until([&] { return !clicked.empty(); })) << "the click never reached the tray";
  EXPECT_EQ(clicked, std::vector<std::string>{"toggle"});

  // The host restarts (a desktop's panel does after a crash): the item is shown by the next one.
  host.reset();
  ASSERT_TRUE(pump_until([&] { return !tray->shown_by_host(); })) << "the tray still counts on a host that went";
  host.emplace();
  ASSERT_TRUE(host->serving()) << "the session bus refused the watcher's name";
  ASSERT_TRUE(pump_until([&] {
    for (auto& look : std::exchange(later, {})) look();
    return host->has_item() && tray->shown_by_host();
  })) << "the restarted host was never asked to show the item";
}

TEST(GtkTrayOrder, HostOnTheBusBeforeTheIndicatorHasItsConnection) { item_reaches_host(true); }

TEST(GtkTrayOrder, HostArrivingWhileTheIndicatorWaitsForItsConnection) { item_reaches_host(false); }

}  // namespace
}  // namespace velmora::shell::gtk

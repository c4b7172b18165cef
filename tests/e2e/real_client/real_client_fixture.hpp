#pragma once
#include <gtest/gtest.h>
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "e2e/real_client/panel_door.hpp"
#include "e2e/real_client/port_hold.hpp"
#include "e2e/real_client/screen_reader.hpp"
#include "e2e/tray_host/tray_host.hpp"
#include "platform/registry.hpp"
#include "support/fake_panel.hpp"
#include "support/eventually.hpp"
#include "support/fake_vpn_server.hpp"
#include "support/temp_home.hpp"

namespace velmora::e2e {

using namespace std::chrono_literals;
using test::eventually;

// The proxy settings of the user's own, in the registry before the client starts. Every value the
// client changes while connected is there, so "restored" can be checked value by value.
struct ProxyValues {
  std::optional<platform::RegValue> enable, server, override_list, auto_config;
  bool operator==(const ProxyValues&) const = default;
};
ProxyValues users_proxy();

// The executable built by the e2e preset (its endpoints are the loopback servers below), started as
// a person starts it, with a home of its own, under the X display and session bus CTest gives it.
// The servers: the fake panel behind the panel's built-in port, the fake VPN server behind every
// share link (it also answers the connectivity check), a tray host on the bus, and the test CA
// trusted through SSL_CERT_FILE. The screen is read through the accessibility bus; the pointer and
// keyboard are driven through xdotool; screenshots go to the build's artifacts folder.
class RealClient : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Takes one of the ports built into the executable for the rest of the test (PortHold), waiting
  // while another run of these tests on the machine keeps it for one of its own; fails the test with
  // the reason when it is still taken at the limit.
  void hold_port(std::uint16_t port);

  // Starts the executable and waits until its window shows the sign-in screen (or, when signed in,
  // the home screen).
  void launch();
  // Only starts the executable, its output going to client_output().
  void start_process();
  std::string client_output() const;
  bool running();
  // Waits for the client to end; its exit code (128 + signal when killed), or none at the limit.
  std::optional<int> wait_exit(std::chrono::seconds limit = 60s);

  // What the window shows now.
  std::vector<Element> screen() const;
  // Waits until `match` finds a node on the screen and returns a copy of it; fails the test (with
  // the screen's contents) at the limit.
  std::optional<Element> wait_for(const std::string& what,
                                  const std::function<const Element*(const std::vector<Element>&)>& match,
                                  std::chrono::seconds limit = 60s);
  // Waits until the screen's main button (the lowest in the window: the tab bar has a tab named
  // like the home screen's button) has this name and is enabled.
  std::optional<Element> wait_for_button(const std::string& name, std::chrono::seconds limit = 60s);
  // The text of the sign-in screen's error line, when one is shown.
  std::optional<std::string> sign_in_error() const;

  // Clicks into the key field, empties it and types `key` in short runs, checking after each run
  // that every character arrived (the field shows one bullet per character).
  void type_key(const std::string& key);
  void press_enter();
  // Clicks the centre of the screen's main button once it has this name and is enabled.
  void click_button(const std::string& name);
  // Clicks the node's centre, turning the wheel first while it lies below the window's edge.
  void click(std::optional<Element> node);
  // Turns the wheel while the node lies below the window's edge; `node` is then where it shows.
  void scroll_to(std::optional<Element>& node);
  // Waits for the first enabled node with this role and name and clicks its centre.
  void click_on(const std::string& role, const std::string& name);
  // The title bar's Close, with close-to-tray on (its default): waits until the window is hidden and
  // checks that the client stays.
  void close_to_tray();
  // Waits until the window shows a heading (a screen's or a sheet's title) with this text.
  std::optional<Element> wait_for_heading(const std::string& title, std::chrono::seconds limit = 60s);
  // Waits until some node's text holds `part`.
  std::optional<Element> wait_for_text_containing(const std::string& part, std::chrono::seconds limit = 60s);
  // A screenshot named after the test and `name`, kept as an artifact of the run.
  void shot(const std::string& name);
  // Waits for the troubleshooting window and sets it beside the main window, at `x` from the display's
  // left edge where the main window stands, so the main window's buttons stay clear; the main window
  // keeps the focus.
  void set_log_window_beside_main(int x);

  // Starts the client and signs in with a long key of `token` whose one route (`route`, named
  // Oslo) leads to the fake VPN server.
  void sign_in(const std::string& token);

  // Files the client keeps.
  std::filesystem::path home() const;
  std::filesystem::path runtime_folder() const;
  std::filesystem::path config_folder() const;
  platform::Registry registry() const;
  ProxyValues proxy_values() const;
  std::optional<std::string> stored_token() const;
  // Deletes the stored key and links behind the client's back, as another copy's sign-out would.
  void clear_stored_key() const;
  std::vector<std::string> stored_links() const;

  // A long key holding the token and one route to a port of the fake VPN server.
  std::string long_key(const std::string& token, std::uint16_t vpn_port) const;
  std::string route_link(std::uint16_t vpn_port) const;
  // The panel's account reply and its paths for a token.
  static test::PanelReply account_reply(const std::string& status = "active");
  static std::string info_path(const std::string& token) { return "/sub/" + token + "/info"; }
  static std::string links_path(const std::string& token) { return "/sub/" + token + "/links"; }
  std::vector<test::RecordedRequest> panel_requests_to(const std::string& path) const;

  // Processes of the staged core, and whether the watchdog of this client's runtime folder runs.
  std::vector<pid_t> cores() const;
  bool watchdog_running() const;

  // Whether the panel's built-in port refuses connections (true) from the start instead of
  // leading to the fake panel; the fixture opens it in SetUp otherwise.
  bool panel_starts_down = false;
  std::unique_ptr<PanelDoor> door;
  test::FakePanel panel;
  test::FakeVpnServer vpn;
  std::unique_ptr<test::TrayHost> tray;
  pid_t client = -1;
  std::uint16_t route = 0;

 private:
  std::vector<std::unique_ptr<PortHold>> holds_;
  std::unique_ptr<test::TempHome> home_;
  std::optional<int> exit_status_;  // the client's wait status, once running() has seen it end
  ScreenReader reader_{"velmora"};
  int shots_ = 0;
};

}  // namespace velmora::e2e

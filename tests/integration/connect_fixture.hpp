#pragma once
#include <gtest/gtest.h>
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "connection/core_setup.hpp"
#include "settings/prefs.hpp"
#include "support/app_fixture.hpp"
#include "support/core_rig.hpp"
#include "support/eventually.hpp"
#include "support/fake_panel.hpp"
#include "support/fake_vpn_server.hpp"

namespace velmora {

inline constexpr const char* kRoadToken = "roadtoken7c1f";

// The client in-process on the headless shell, wired for real connects: the core rig (stand-in core,
// fake VPN server, fake panel, test CA) under the test's home, local ports of the test's own, and the
// registry holding a proxy of the user's own before start.
class ConnectTest : public test::AppFixture {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Starts the client; `tune` may change the connection manager's setup further.
  void start_client(std::function<void(CoreSetup&)> tune = {});
  void start_client_with(ClientOptions options, std::function<void(CoreSetup&)> tune = {});
  ClientOptions road_options();

  // Share links to ports of the fake VPN server (or any host and port).
  std::string reality(std::uint16_t port, const std::string& place, const std::string& host = "127.0.0.1") const;
  std::string hysteria(std::uint16_t port, const std::string& place, bool scrambled = false) const;
  std::string cdn(std::uint16_t port, const std::string& place) const;
  // "127.0.0.1:<port>": the candidate label of a link above.
  static std::string label(std::uint16_t port, bool split_hello = false);

  // Signs in with a long key carrying the links, so no panel is asked for them.
  void sign_in_with_links(const std::vector<std::string>& links);
  void set_prefs(const std::function<void(Prefs&)>& change);
  Prefs prefs();

  // "state" of each velmora:status event so far; the app's log lines so far (velmora:log).
  std::vector<std::string> statuses() const;
  std::vector<std::string> log_lines() const;
  bool logged(const std::string& line) const;
  // Waits until the log holds a line beginning with `prefix`.
  bool wait_for_log(const std::string& prefix) const;

  // The system proxy as the registry holds it now.
  std::optional<std::uint32_t> proxy_enable() const;
  std::optional<std::string> proxy_server() const;
  std::string client_proxy() const { return ports.proxy_address(); }
  void expect_users_proxy() const;

  // Stand-in cores whose parent is this process; launches recorded so far (configuration copies).
  std::vector<pid_t> running_cores() const { return rig.running_cores(); }
  std::vector<json> launches() const { return rig.launches(); }
  void control(const json& knobs) { rig.control(knobs); }

  test::CoreRig rig{home.path(), VELMORA_STANDIN_EXE};
  test::FakeVpnServer& vpn = rig.vpn;
  test::FakePanel& panel = rig.panel;
  LocalPorts ports;

  // What the panel answers for the subscription.
  void set_panel_links(std::vector<std::string> links) { rig.set_panel_links(std::move(links)); }

  // The panel's paths for the token; scripted with panel.on().
  static std::string links_path() { return std::string("/sub/") + kRoadToken + "/links"; }
  static std::string info_path() { return std::string("/sub/") + kRoadToken + "/info"; }
  static test::PanelReply account_with_status(const std::string& status);
};

}  // namespace velmora

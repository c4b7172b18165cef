#pragma once
#include <gtest/gtest.h>
#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "connection/core_setup.hpp"
#include "settings/prefs.hpp"
#include "support/app_fixture.hpp"
#include "support/eventually.hpp"
#include "support/fake_panel.hpp"
#include "support/fake_vpn_server.hpp"

namespace velmora {

inline constexpr const char* kRoadToken = "roadtoken7c1f";

// Listens on another loopback address at a fixed port (443 for the two-server routes, which want
// their Reality server there) and relays every connection to 127.0.0.1:<target>.
class LoopbackForwarder {
 public:
  // Fails the test's assumption (GTEST_SKIP-able) when the address cannot be bound: see `bound()`.
  LoopbackForwarder(std::string address, std::uint16_t port, std::uint16_t target);
  ~LoopbackForwarder();
  bool bound() const { return listen_fd_ >= 0; }
  const std::string& address() const { return address_; }

 private:
  void accept_loop();
  std::string address_;
  std::uint16_t target_;
  int listen_fd_ = -1;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
  std::vector<std::thread> relays_;
};

// The client in-process on the headless shell, wired for real connects: the stand-in core as "xray",
// local ports of the test's own, a fake VPN server behind every share link, the fake panel (HTTPS,
// test CA) as the panel, and the registry holding a proxy of the user's own before start.
class ConnectTest : public AppFixture {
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
  std::vector<pid_t> running_cores() const;
  std::vector<json> launches() const;
  void control(const json& knobs);

  testing::FakeVpnServer vpn;
  test::FakePanel panel;
  LocalPorts ports;

  // What the panel answers for the subscription.
  void set_panel_links(std::vector<std::string> links);

  // The panel's paths for the token; scripted with panel.on().
  static std::string links_path() { return std::string("/sub/") + kRoadToken + "/links"; }
  static std::string info_path() { return std::string("/sub/") + kRoadToken + "/info"; }
  static test::PanelReply account_with_status(const std::string& status);

 private:
  std::mutex panel_mutex_;
  std::vector<std::string> panel_links_;
};

}  // namespace velmora

// Connecting and leaving through the real window and tray: the system proxy (the registry stand-in),
// the core's ports and process, and the VPN server's record of the tunnel, with the user's own proxy
// put back exactly however the client ends.
#include <signal.h>

#include <filesystem>

#include "e2e/real_client/real_client_fixture.hpp"

namespace velmora::e2e {
namespace {

namespace fs = std::filesystem;
using testing::Behaviour;

constexpr const char* kToken = "roadkey8b40";
constexpr std::uint16_t kProxyPort = 1081;

class Connection : public RealClient {
 protected:
  // Starts the client and signs in with a long key whose one route leads to the fake VPN server.
  void sign_in() {
    route = vpn.add_port(Behaviour::ok());
    panel.on(links_path(kToken), test::PanelReply::text(route_link(route) + "\n"));
    ASSERT_NO_FATAL_FAILURE(launch());
    ASSERT_NO_FATAL_FAILURE(type_key(long_key(kToken, route)));
    press_enter();
    ASSERT_TRUE(wait_for_button("Connect"));
  }

  // What a connect leaves: the proxy at the core, the tunnel opened through the route.
  void expect_connected() {
    ASSERT_TRUE(eventually([&] {
      auto server = proxy_values().server;
      return server == platform::RegValue::text("127.0.0.1:1081");
    })) << "the system proxy never pointed at the client";
    EXPECT_EQ(proxy_values().enable, platform::RegValue::dword(1));
    EXPECT_TRUE(accepts_connections(kProxyPort));
    EXPECT_EQ(cores().size(), 1u);
    auto tunnels = vpn.handshakes(route);
    ASSERT_FALSE(tunnels.empty());
    EXPECT_TRUE(tunnels.front().accepted);
    EXPECT_EQ(tunnels.front().security, "reality");
    EXPECT_EQ(tunnels.front().user, "5f2a1e3c-8d4b-4c6a-9e7f-1a2b3c4d5e6f");
  }

  // What every way of ending the connection must leave: the user's proxy as it was, nothing of
  // ours listening or running.
  void expect_users_proxy_back() {
    EXPECT_TRUE(eventually([&] { return proxy_values() == users_proxy(); })) << "the user's proxy was not restored";
    EXPECT_TRUE(eventually([&] { return !accepts_connections(kProxyPort); }));
    EXPECT_TRUE(eventually([&] { return cores().empty(); }));
    EXPECT_FALSE(fs::exists(runtime_folder() / "proxy_backup.json"));
  }

  std::uint16_t route = 0;
};

TEST_F(Connection, ConnectAndDisconnectPutTheUsersProxyBackExactly) {
  ASSERT_NO_FATAL_FAILURE(sign_in());
  ASSERT_NO_FATAL_FAILURE(click_button("Connect"));
  ASSERT_TRUE(wait_for_button("Disconnect"));
  shot("connected");
  expect_connected();
  // The client refreshes the links through the tunnel it has just opened.
  EXPECT_TRUE(eventually([&] { return !panel_requests_to(links_path(kToken)).empty(); }));

  ASSERT_NO_FATAL_FAILURE(click_button("Disconnect"));
  ASSERT_TRUE(wait_for_button("Connect"));
  shot("disconnected");
  expect_users_proxy_back();
  EXPECT_TRUE(running());
}

TEST_F(Connection, KilledWhileConnectedTheWatchdogPutsTheProxyBack) {
  ASSERT_NO_FATAL_FAILURE(sign_in());
  ASSERT_NO_FATAL_FAILURE(click_button("Connect"));
  ASSERT_TRUE(wait_for_button("Disconnect"));
  expect_connected();
  ASSERT_TRUE(watchdog_running());
  ::kill(client, SIGKILL);
  EXPECT_EQ(wait_exit(), 128 + SIGKILL);
  expect_users_proxy_back();
  EXPECT_TRUE(eventually([&] { return !watchdog_running(); }));
}

TEST_F(Connection, QuitFromTheTrayWhileConnected) {
  ASSERT_NO_FATAL_FAILURE(sign_in());
  ASSERT_TRUE(eventually([&] { return tray->has_item(); })) << "the client's tray item never registered";
  ASSERT_TRUE(tray->click("Connect"));
  ASSERT_TRUE(wait_for_button("Disconnect"));
  shot("connected from the tray");
  expect_connected();
  EXPECT_TRUE(eventually([&] {
    auto labels = tray->labels();
    return labels.size() >= 2 && labels[0] == "Connected \u00b7 Oslo" && labels[1] == "Disconnect";
  })) << "the tray menu does not show the connection";

  ASSERT_TRUE(tray->click("Quit velmora"));
  EXPECT_EQ(wait_exit(), 0);
  expect_users_proxy_back();
  EXPECT_TRUE(eventually([&] { return !watchdog_running(); }));
}

}  // namespace
}  // namespace velmora::e2e

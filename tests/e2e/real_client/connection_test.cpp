// Connecting and leaving through the real window and tray: the system proxy (the registry stand-in),
// the core's ports and process, and the VPN server's record of the tunnel, with the user's own proxy
// put back exactly however the client ends.
#include <signal.h>

#include <filesystem>
#include <regex>

#include "e2e/real_client/proxied_download.hpp"
#include "e2e/real_client/real_client_fixture.hpp"

namespace velmora::e2e {
namespace {

namespace fs = std::filesystem;
using test::Behaviour;

constexpr const char* kToken = "roadkey8b40";
constexpr std::uint16_t kProxyPort = 1081;

// The first node whose name, or whole text less the line breaks around it, matches.
const Element* find_matching(const std::vector<Element>& elements, const std::regex& pattern) {
  for (const auto& e : elements) {
    const auto from = e.text.find_first_not_of('\n'), to = e.text.find_last_not_of('\n');
    const std::string text = from == std::string::npos ? "" : e.text.substr(from, to - from + 1);
    if (std::regex_match(e.name, pattern) || std::regex_match(text, pattern)) return &e;
  }
  return nullptr;
}

class Connection : public RealClient {
 protected:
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
    // The backup goes only after the values it holds are back, a moment after them.
    EXPECT_TRUE(eventually([&] { return !fs::exists(runtime_folder() / "proxy_backup.json"); }))
        << "the proxy backup outlived the restore";
  }
};

TEST_F(Connection, ConnectAndDisconnectPutTheUsersProxyBackExactly) {
  ASSERT_NO_FATAL_FAILURE(sign_in(kToken));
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
  ASSERT_NO_FATAL_FAILURE(sign_in(kToken));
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
  ASSERT_NO_FATAL_FAILURE(sign_in(kToken));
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

// The core dying under a live connection: while the server cannot be reached the window and the tray
// say so and the user's own proxy is back (nothing points at the dead port); once it answers again a
// new core runs, the proxy points at it again and the window says Protected.
TEST_F(Connection, CoreKilledWhileConnectedReconnectsWithTheProxySet) {
  // A race that fails is followed by an account check: the account stays valid throughout.
  panel.on(info_path(kToken), account_reply());
  ASSERT_NO_FATAL_FAILURE(sign_in(kToken));
  ASSERT_NO_FATAL_FAILURE(click_button("Connect"));
  ASSERT_TRUE(wait_for_button("Disconnect"));
  expect_connected();
  const std::vector<pid_t> before = cores();
  ASSERT_EQ(before.size(), 1u);

  vpn.set_behaviour(route, Behaviour::reject());
  ::kill(before[0], SIGKILL);
  ASSERT_TRUE(
      wait_for("the reconnecting state", [](const auto& e) { return find_text(e, "", "Reconnecting\u2026\n"); }));
  EXPECT_TRUE(eventually([&] {
    auto labels = tray->labels();
    return !labels.empty() && labels[0] == "Reconnecting\u2026";
  })) << "the tray does not say the client is reconnecting";
  shot("reconnecting");
  EXPECT_EQ(proxy_values(), users_proxy()) << "the proxy points at a core that is gone";

  const std::size_t tunnels = vpn.handshakes(route).size();
  vpn.set_behaviour(route, Behaviour::ok());
  ASSERT_TRUE(wait_for(
      "the connection back", [](const auto& e) { return find_text(e, "", "Protected\n"); }, 120s));
  ASSERT_TRUE(wait_for_button("Disconnect"));
  shot("reconnected");
  const std::vector<pid_t> after = cores();
  ASSERT_EQ(after.size(), 1u);
  EXPECT_NE(after[0], before[0]);
  EXPECT_EQ(proxy_values().server, platform::RegValue::text("127.0.0.1:1081"));
  EXPECT_EQ(proxy_values().enable, platform::RegValue::dword(1));
  EXPECT_TRUE(accepts_connections(kProxyPort));
  EXPECT_GT(vpn.handshakes(route).size(), tunnels) << "the new core never opened a tunnel";
  EXPECT_TRUE(eventually([&] {
    auto labels = tray->labels();
    return !labels.empty() && labels[0] == "Connected \u00b7 Oslo";
  })) << "the tray does not show the connection again";

  ASSERT_NO_FATAL_FAILURE(click_button("Disconnect"));
  ASSERT_TRUE(wait_for_button("Connect"));
  expect_users_proxy_back();
}

// While connected the home screen shows what runs (the server, its address, the latency, the time
// connected) and the download rate while bytes flow through the proxy.
TEST_F(Connection, HomeShowsTheLiveRouteAndItsTraffic) {
  ASSERT_NO_FATAL_FAILURE(sign_in(kToken));
  ASSERT_NO_FATAL_FAILURE(click_button("Connect"));
  ASSERT_TRUE(wait_for_button("Disconnect"));
  expect_connected();
  // The home line's stops, as a screen reader names them: the way in with its latency, the server
  // with its address, and the web with the download rate while there is one.
  const std::regex state("Protected"), clock(R"(\d\d:\d\d:\d\d)"), way_in(R"(Automatic.+\d+ ms)"),
      server("Oslo 127.0.0.1"), rate(R"(The web.*?(\d+|\d+\.\d) (KB|MB)/s)");
  ASSERT_TRUE(wait_for("the live route", [&](const std::vector<Element>& e) -> const Element* {
    const bool live = find_matching(e, state) && find_matching(e, clock) && find_matching(e, server);
    return live ? find_matching(e, way_in) : nullptr;
  }));
  EXPECT_FALSE(find_matching(screen(), rate)) << "a rate before any traffic";
  shot("live route");

  ProxiedDownload download(kProxyPort, 32 * 1024);
  auto shown = wait_for("the download rate", [&](const auto& e) { return find_matching(e, rate); });
  shot("downloading");
  EXPECT_FALSE(download.failed());
  EXPECT_GT(download.received(), 0u);
  download.stop();
  ASSERT_TRUE(shown);
  // The stream is paced to at most 32 KiB per 20 ms: a figure far above that is not bytes per second
  // (bits, or a time taken in the wrong unit). Bursts out of full socket buffers stay well within four
  // times the pace.
  std::smatch figure;
  ASSERT_TRUE(std::regex_match(shown->name, figure, rate)) << shown->name;
  const double bytes_per_second = std::stod(figure[1]) * (figure[2] == "MB" ? 1e6 : 1e3);
  EXPECT_LE(bytes_per_second, 4 * 32 * 1024 / 0.020) << shown->name;
  EXPECT_TRUE(eventually([&] { return !find_matching(screen(), rate); }))
      << "the rate stays once the traffic has stopped";
}

}  // namespace
}  // namespace velmora::e2e

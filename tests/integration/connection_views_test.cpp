#include <gmock/gmock.h>

#include <future>

#include "connect_fixture.hpp"
#include "connection/connection_views.hpp"
#include "connection/core_manager.hpp"
#include "connection/services.hpp"
#include "runtime/manual_timers.hpp"
#include "runtime/runtime.hpp"
#include "support/loopback_client.hpp"
#include "support/screen_replies.hpp"

namespace velmora {
namespace {

using namespace std::chrono_literals;
using test::PanelReply;
using ::testing::IsEmpty;

constexpr std::size_t kDownload = 2'000'000;
constexpr std::size_t kUpload = 200'000;

// Sends one POST of `upload` bytes through the client's HTTP proxy to a loopback server and reads the
// whole reply; false when the exchange broke off.
bool exchange_through_proxy(std::uint16_t proxy, std::uint16_t target, std::size_t upload) {
  test::LoopbackClient client(proxy);
  const std::string authority = "127.0.0.1:" + std::to_string(target);
  const auto answer = client.http_connect(authority);
  return answer && answer->starts_with("HTTP/1.1 200") &&
         client.send("POST /big HTTP/1.1\r\nHost: " + authority + "\r\nContent-Length: " + std::to_string(upload) +
                     "\r\nConnection: close\r\n\r\n" + std::string(upload, 'u')) &&
         client.receive_all().size() > kDownload;
}

class ViewsTest : public ConnectTest {
 protected:
  std::shared_ptr<CoreManager> manager() { return services(app()).manager; }
  json traffic_at(const runtime::ManualTimers& clock) {
    return json::parse(
        dump_compact(app().runtime().block_on(traffic(manager(), clock, app().runtime().idle_executor()))));
  }
};

TEST_F(ViewsTest, TrafficTurnsTheCoresCountersIntoRates) {
  test::FakePanel target(std::nullopt);
  target.on("/big", PanelReply::text(std::string(kDownload, 'd')));
  start_client();
  sign_in_with_links({reality(vpn.add_port(test::Behaviour::ok()), "Oslo")});
  runtime::ManualTimers clock(app().runtime().executor());

  EXPECT_TRUE(call("traffic").is_null()) << "not connected";
  EXPECT_TRUE(call("connect").is_null());
  EXPECT_TRUE(traffic_at(clock).is_null()) << "the first reading only sets the baseline";
  ASSERT_TRUE(exchange_through_proxy(ports.http, target.port(), kUpload));
  clock.advance(2s);
  json rates = traffic_at(clock);
  ASSERT_TRUE(rates.is_object()) << rates;
  EXPECT_EQ(rates.begin().key(), "downBps");
  // On top of the bodies travel only the HTTP heads and the small requests of the configuration
  // refresh that follows a connect through the tunnel.
  constexpr double kOverheadPerSecond = 8192;
  EXPECT_GE(rates["downBps"].get<double>(), kDownload / 2.0);
  EXPECT_LE(rates["downBps"].get<double>(), kDownload / 2.0 + kOverheadPerSecond);
  EXPECT_GE(rates["upBps"].get<double>(), kUpload / 2.0);
  EXPECT_LE(rates["upBps"].get<double>(), kUpload / 2.0 + kOverheadPerSecond);

  // A new connection's counters start again from zero: its first reading is a baseline, not a rate
  // against the old connection's sample.
  EXPECT_TRUE(call("disconnect").is_null());
  EXPECT_TRUE(call("connect").is_null());
  clock.advance(1s);
  EXPECT_TRUE(traffic_at(clock).is_null());
  clock.advance(1s);
  EXPECT_TRUE(traffic_at(clock).is_object());

  // While someone holds the session slot (a connect, a network test) the answer is null at once.
  auto slot = app().runtime().block_on(manager()->session.lock());
  EXPECT_TRUE(call("traffic").is_null());
}

TEST_F(ViewsTest, ConnectionInfoIsLiveWhileConnectedAndAPreviewOtherwise) {
  ::setenv("COMPUTERNAME", "  desk-7 \n", 1);
  start_client();
  const std::uint16_t first = vpn.add_port(test::Behaviour::ok()), second = vpn.add_port(test::Behaviour::ok());
  sign_in_with_links({reality(first, "Oslo"), cdn(second, "Riga")});
  set_prefs([&](Prefs& p) {
    p.lastRoute = label(second);
    p.killSwitch = true;
  });

  json preview = call("connection_info");
  EXPECT_EQ(preview["live"], false);
  EXPECT_EQ(preview["server"], "Riga") << "the last good route goes first";
  EXPECT_EQ(preview["routeKind"], "cdn");
  EXPECT_TRUE(preview["running"].is_null());
  EXPECT_TRUE(preview["latencyMs"].is_null());
  EXPECT_TRUE(preview["sinceMs"].is_null());
  EXPECT_EQ(preview["available"], json::array({"cdn"}));
  EXPECT_EQ(preview["computer"], "desk-7");
  std::vector<std::string> keys;
  for (const auto& [key, value] : preview.items()) keys.push_back(key);
  EXPECT_EQ(keys,
            (std::vector<std::string>{"address", "available", "computer", "disguise", "exit", "fastest", "hybridRail",
                                      "latencyMs", "live", "routeKind", "running", "server", "sinceMs", "viaCdn"}));

  EXPECT_TRUE(call("connect").is_null());
  // Live from the moment the connect answers: nothing that watches the session turns the view away.
  json live = call("connection_info");
  json status = call("status");
  EXPECT_EQ(live["live"], true);
  EXPECT_EQ(live["server"], "Riga");
  EXPECT_EQ(live["routeKind"], "cdn");
  EXPECT_EQ(live["address"], preview["address"]);
  EXPECT_EQ(live["disguise"], "cdn.example.net");
  EXPECT_EQ(live["sinceMs"], status["detail"]["since"]);
  EXPECT_TRUE(live["latencyMs"].is_number_unsigned());
  EXPECT_EQ(live["running"]["killSwitch"], true);
  EXPECT_EQ(live["running"]["routeVia"], "auto");
  EXPECT_TRUE(live["hybridRail"].is_null());
  // The screen tests' fake bridge answers in these shapes.
  EXPECT_THAT(test::screen_reply_differences("connection_info", live), IsEmpty());
  EXPECT_THAT(test::screen_reply_differences("get_places", call("get_places")), IsEmpty());

  // A reconnect in progress with the slot free: a preview, with the session's preferences running.
  set_prefs([](Prefs& p) { p.killSwitch = false; });
  manager()->set_status(app(), Reconnecting{});
  json reconnecting = call("connection_info");
  EXPECT_EQ(reconnecting["live"], false);
  EXPECT_EQ(reconnecting["running"]["killSwitch"], true);

  // A connect in flight holds the slot: the answer comes without it, as a preview.
  manager()->set_status(app(), Connecting{});
  auto slot = app().runtime().block_on(manager()->session.lock());
  json connecting = call("connection_info");
  EXPECT_EQ(connecting["live"], false);
  EXPECT_TRUE(connecting["running"].is_null());
  EXPECT_EQ(connecting["server"], "Riga");
}

TEST_F(ViewsTest, TheSnapshotMasksTheKeyAndNamesThisPlatform) {
  start_client();
  sign_in_with_links({reality(vpn.add_port(test::Behaviour::ok()), "Oslo")});
  EXPECT_TRUE(call("connect").is_null());
  json snapshot = call("debug_snapshot");
  EXPECT_EQ(snapshot["os"], "linux");
  EXPECT_FALSE(snapshot["arch"].get<std::string>().empty());
  EXPECT_EQ(snapshot["server"], "Oslo");
  EXPECT_EQ(snapshot["status"]["state"], "connected");
  EXPECT_EQ(snapshot["places"], json::array({"Oslo"}));
  EXPECT_EQ(snapshot["xray"], "26.1.31");
  EXPECT_TRUE(snapshot["session"].is_null());
  const std::string key = snapshot["key"];
  EXPECT_EQ(key.find(std::string(kRoadToken).substr(0, 3)), std::string::npos) << key;
  EXPECT_EQ(snapshot.size(), 22u);
}

}  // namespace
}  // namespace velmora

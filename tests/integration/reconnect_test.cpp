#include <signal.h>

#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <atomic>
#include <future>

#include "connect_fixture.hpp"
#include "connection/core_manager.hpp"
#include "connection/services.hpp"
#include "runtime/manual_timers.hpp"
#include "runtime/runtime.hpp"
#include "support/files.hpp"
#include "util/app_error.hpp"

namespace velmora {
namespace {

using namespace std::chrono_literals;
using test::Behaviour;
using Strings = std::vector<std::string>;

// A connected client whose keep-alive waits are a few milliseconds of real time, on a manual clock,
// or (for what the monitor must stay out of) an hour between the monitor's steps; one route, to
// `route` of the fake VPN server.
class ReconnectTest : public ConnectTest {
 protected:
  void TearDown() override {
    ConnectTest::TearDown();
    clock_pool.join();
  }

  void connect_fast(std::function<void(Prefs&)> prefs = {}) {
    start_client([](CoreSetup& setup) {
      setup.keep_alive.monitor_step = 10ms;
      setup.keep_alive.healthy_probe_low = 20ms;
      setup.keep_alive.healthy_probe_high = 40ms;
      setup.keep_alive.failed_probe_low = 10ms;
      setup.keep_alive.failed_probe_high = 20ms;
      setup.keep_alive.backoff.fill(10ms);
    });
    sign_in_and_connect(std::move(prefs));
  }

  // The monitor steps only once an hour here, so only the core's own exit starts a reconnect: on a
  // busy machine a probe that took too long would start one of its own. The back-off stays short on
  // real time, so an attempt that fails there is soon tried again.
  void connect_without_monitor() {
    start_client([](CoreSetup& setup) {
      setup.keep_alive.monitor_step = 1h;
      setup.keep_alive.backoff.fill(10ms);
    });
    sign_in_and_connect({});
  }

  // The monitor steps only once an hour here, so the back-off is the only sleep that moves.
  void start_on_manual_clock() {
    clock = std::make_shared<runtime::ManualTimers>(clock_pool.get_executor());
    start_client([this](CoreSetup& setup) {
      setup.keep_alive.timers = clock;
      setup.keep_alive.monitor_step = 1h;
    });
  }
  void connect_on_manual_clock(std::function<void(Prefs&)> prefs = {}) {
    start_on_manual_clock();
    sign_in_and_connect(std::move(prefs));
    ASSERT_TRUE(clock->wait_for_sleepers(1));  // the monitor
  }

  void sign_in_and_connect(std::function<void(Prefs&)> prefs) {
    route = vpn.add_port(Behaviour::ok());
    sign_in_with_links({reality(route, "Oslo")});
    if (prefs) set_prefs(prefs);
    ASSERT_TRUE(call("connect").is_null());
  }

  // Connected again with a healthy server and account (a session ended before is connected anew),
  // the events so far cleared.
  void connected_afresh(bool kill_switch) {
    panel.on(info_path(), account_with_status("active"));
    vpn.set_behaviour(route, Behaviour::ok());
    set_prefs([&](Prefs& p) { p.killSwitch = kill_switch; });
    if (status()["state"] != "connected") {
      ASSERT_TRUE(call("connect").is_null());
    }
    shell.clear_events();
  }

  json status() { return call("status"); }
  bool status_is(const std::string& state, const json& detail = nullptr) {
    json s = status();
    return s["state"] == state && (detail.is_null() || s["detail"] == detail);
  }
  static json attempt(int n) { return json{{"attempt", n}}; }

  std::size_t lines_starting(const std::string& prefix) const {
    std::size_t n = 0;
    for (const auto& line : log_lines()) n += line.starts_with(prefix);
    return n;
  }

  // A reconnect that has just ended may still hold the slot: try until it is free.
  std::optional<std::pair<std::uint64_t, std::uint64_t>> generation_and_launch() {
    std::optional<std::pair<std::uint64_t, std::uint64_t>> found;
    test::eventually([&] {
      auto slot = services(app()).manager->session.try_lock();
      if (!slot) return false;
      if (**slot && (**slot)->process) found = std::pair((**slot)->generation, (**slot)->process->launch());
      return true;
    });
    return found;
  }

  boost::asio::thread_pool clock_pool{1};
  std::shared_ptr<runtime::ManualTimers> clock;
  std::uint16_t route = 0;
};

TEST_F(ReconnectTest, TrafficThatStopsCrossingTheServerIsNoticedAndMended) {
  connect_fast();
  EXPECT_EQ(proxy_server(), client_proxy());

  vpn.set_behaviour(route, Behaviour::refuse());
  ASSERT_TRUE(wait_for_log("connection lost (traffic stopped crossing the server); reconnecting"));
  ASSERT_TRUE(test::eventually([&] { return lines_starting("reconnect attempt 1 failed: ") == 1; }));
  // Without the kill switch the user's own proxy is back while nothing listens for it.
  expect_users_proxy();

  vpn.set_behaviour(route, Behaviour::ok());
  ASSERT_TRUE(test::eventually([&] { return status_is("connected"); }));
  EXPECT_TRUE(logged("reconnected"));
  EXPECT_EQ(proxy_server(), client_proxy());
  EXPECT_EQ(proxy_enable(), 1u);
  EXPECT_EQ(running_cores().size(), 1u);

  const auto events = shell.events_named("velmora:status");
  ASSERT_GE(events.size(), 4u);
  EXPECT_EQ(json::parse(events[2].payload), (json{{"state", "reconnecting"}, {"detail", attempt(1)}}));
  EXPECT_EQ(statuses().back(), "connected");
  EXPECT_EQ(lines_starting("connection lost ("), 1u);
}

// The monitor's probes run on the idle thread, beside its clock: they go on while every thread of the
// task pool is held.
TEST_F(ReconnectTest, TheMonitorProbesWhileEveryTaskThreadIsHeld) {
  connect_fast();
  runtime::Runtime& runtime = app().runtime();
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<std::size_t> held = 0;
  for (std::size_t i = 0; i < runtime.task_threads(); ++i)
    boost::asio::post(runtime.executor(), [&held, released] {
      ++held;
      released.wait();
    });
  ASSERT_TRUE(test::eventually([&] { return held == runtime.task_threads(); }));

  const unsigned answered = vpn.traffic(route).connectivity_answers;
  const bool probed = test::eventually([&] { return vpn.traffic(route).connectivity_answers >= answered + 2; });
  release.set_value();
  EXPECT_TRUE(probed) << "no probe crossed the server while the task pool was held";
  EXPECT_TRUE(status_is("connected"));
}

TEST_F(ReconnectTest, TheBackOffGrowsToThirtySecondsAndTheKillSwitchKeepsTheProxy) {
  connect_on_manual_clock([](Prefs& p) { p.killSwitch = true; });
  vpn.set_behaviour(route, Behaviour::refuse());
  // The command answers once the whole loop has ended, not after its first attempt.
  auto asked = std::async(std::launch::async, [&] { return shell.invoke("reconnect_now"); });
  ASSERT_TRUE(wait_for_log("connection lost (requested from the troubleshooting terminal); reconnecting"));

  const std::vector<std::chrono::seconds> expected{1s, 2s, 5s, 10s, 20s, 30s, 30s};
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const int n = static_cast<int>(i) + 1;
    SCOPED_TRACE(n);
    ASSERT_TRUE(clock->wait_for_sleepers(2));
    EXPECT_TRUE(status_is("reconnecting", attempt(n)));
    EXPECT_NE(asked.wait_for(0s), std::future_status::ready) << "answered while the loop still runs";
    EXPECT_EQ(proxy_server(), client_proxy());
    EXPECT_EQ(proxy_enable(), 1u);
    clock->advance(expected[i] - 1ms);
    EXPECT_EQ(clock->sleepers(), 2u) << "the next attempt came early";
    clock->advance(1ms);
    EXPECT_EQ(clock->sleepers(), 1u);
    if (i + 1 < expected.size()) {
      ASSERT_TRUE(test::eventually([&] { return status_is("reconnecting", attempt(n + 1)); }));
    }
  }

  vpn.set_behaviour(route, Behaviour::ok());
  ASSERT_TRUE(test::eventually([&] { return status_is("connected"); }));
  const shell::CommandAnswer answer = asked.get();
  EXPECT_TRUE(answer.ok) << answer.error;
  EXPECT_EQ(answer.json, "null");
  EXPECT_EQ(lines_starting("reconnect attempt "), expected.size());
  EXPECT_EQ(proxy_server(), client_proxy());
  EXPECT_EQ(running_cores().size(), 1u);
}

TEST_F(ReconnectTest, DisconnectingDuringTheBackOffEndsTheLoop) {
  connect_on_manual_clock();
  vpn.set_behaviour(route, Behaviour::refuse());
  auto asked = std::async(std::launch::async, [&] { return shell.invoke("reconnect_now"); });
  ASSERT_TRUE(clock->wait_for_sleepers(2));

  EXPECT_TRUE(call("disconnect").is_null());
  // The disconnect ended the loop, and with it the command.
  const shell::CommandAnswer answer = asked.get();
  EXPECT_TRUE(answer.ok) << answer.error;
  EXPECT_EQ(answer.json, "null");
  ASSERT_TRUE(test::eventually([&] { return clock->sleepers() == 0; })) << "the loop or the monitor still waits";
  vpn.set_behaviour(route, Behaviour::ok());
  clock->advance(1h);
  EXPECT_EQ(statuses().back(), "disconnected");
  EXPECT_EQ(status()["state"], "disconnected");
  expect_users_proxy();
  EXPECT_TRUE(test::eventually([&] { return running_cores().empty(); }));

  // A new connect is not disturbed by anything of the old session.
  ASSERT_TRUE(call("connect").is_null());
  EXPECT_EQ(status()["state"], "connected");
  EXPECT_EQ(running_cores().size(), 1u);
}

TEST_F(ReconnectTest, QuittingDuringTheBackOffLeavesNothingRunning) {
  connect_on_manual_clock([](Prefs& p) { p.killSwitch = true; });
  vpn.set_behaviour(route, Behaviour::refuse());
  auto cores = running_cores();
  ASSERT_EQ(cores.size(), 1u);
  ::kill(cores[0], SIGKILL);
  ASSERT_TRUE(clock->wait_for_sleepers(2));

  auto exited = std::async(std::launch::async, [&] { client->exit(); });
  ASSERT_EQ(exited.wait_for(20s), std::future_status::ready) << "the exit waited for the reconnect loop";
  EXPECT_TRUE(test::eventually([&] { return clock->sleepers() == 0; }));
  EXPECT_EQ(statuses().back(), "disconnected");
  expect_users_proxy();
  EXPECT_TRUE(test::eventually([&] { return running_cores().empty(); }));
}

struct EndingCase {
  const char* name;
  test::PanelReply account;
  ErrorKind error;
  bool kill_switch;
};

TEST_F(ReconnectTest, AnErrorNoRetryMendsEndsTheSessionAndPutsTheProxyBack) {
  const std::vector<EndingCase> cases{
      {"device limit", test::PanelReply::status_only(403, "Device limit reached"), ErrorKind::DeviceLimit, true},
      {"key revoked", test::PanelReply::status_only(404), ErrorKind::TokenNotFound, false},
      {"subscription ended", account_with_status("expired"), ErrorKind::SubscriptionInactive, true},
  };
  start_on_manual_clock();
  EXPECT_EQ(call_error("reconnect_now"), "not signed in") << "nothing to reconnect before a connect";
  sign_in_and_connect({});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_NO_FATAL_FAILURE(connected_afresh(c.kill_switch));

    vpn.set_behaviour(route, Behaviour::refuse());
    panel.on(info_path(), c.account);
    // The loop's failure is not the command's: it shows in the status and the log.
    EXPECT_TRUE(call("reconnect_now").is_null());
    const std::string error = status()["detail"].get<std::string>();
    if (c.error == ErrorKind::SubscriptionInactive) {
      EXPECT_EQ(error, "Your subscription is expired.");
    } else {
      EXPECT_EQ(error, error_text(c.error));
    }
    EXPECT_EQ(statuses(), (Strings{"reconnecting", "error"}));
    EXPECT_TRUE(logged("couldn't connect: " + error));
    EXPECT_TRUE(logged("gave up reconnecting; network settings restored"));
    expect_users_proxy();
    EXPECT_TRUE(test::eventually([&] { return running_cores().empty(); }));
    EXPECT_EQ(call_error("reconnect_now"), "not signed in");
  }
}

// A proxy backup that cannot be read back: the loop's restore that meets it says so in the log, as a
// disconnect's does, and the session still ends. The damaged backup is dropped there, so a later
// restore finds nothing to do.
TEST_F(ReconnectTest, AFailedRestoreOfTheLoopIsLogged) {
  struct Case {
    const char* name;
    bool kill_switch;
    bool failed_at_start;  // the user's proxy put back when the loop starts (kill switch off)
  };
  const Case cases[] = {{"kill switch off", false, true}, {"kill switch on", true, false}};
  start_on_manual_clock();
  sign_in_and_connect({});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_NO_FATAL_FAILURE(connected_afresh(c.kill_switch));
    test::write_text(runtime_folder() / "proxy_backup.json", "{not json");

    vpn.set_behaviour(route, Behaviour::refuse());
    panel.on(info_path(), test::PanelReply::status_only(403, "Device limit reached"));
    EXPECT_TRUE(call("reconnect_now").is_null());
    EXPECT_EQ(statuses(), (Strings{"reconnecting", "error"}));
    EXPECT_EQ(lines_starting("restoring network settings failed: system proxy: "), c.failed_at_start ? 1u : 0u);
    EXPECT_EQ(lines_starting("gave up reconnecting, but restoring network settings failed: system proxy: "),
              c.failed_at_start ? 0u : 1u);
    EXPECT_EQ(lines_starting("gave up reconnecting; network settings restored"), c.failed_at_start ? 1u : 0u);
    EXPECT_TRUE(test::eventually([&] { return running_cores().empty(); }));
  }
}

TEST_F(ReconnectTest, ACoreKilledUnderTheClientIsReplacedOnce) {
  connect_without_monitor();
  auto before = generation_and_launch();
  ASSERT_TRUE(before);
  auto cores = running_cores();
  ASSERT_EQ(cores.size(), 1u);

  ::kill(cores[0], SIGKILL);
  ASSERT_TRUE(wait_for_log("connection lost (xray exited, code None); reconnecting"));
  ASSERT_TRUE(test::eventually([&] { return status_is("connected") && running_cores().size() == 1; }));
  auto after = generation_and_launch();
  ASSERT_TRUE(after);
  EXPECT_EQ(after->first, before->first);
  EXPECT_NE(after->second, before->second);

  // A late report about the core that is gone, however it arrives, leaves the new one alone.
  auto handler = services(app()).manager->unexpected_exit_handler.get();
  client->runtime().block_on(handler(before->first, before->second, "xray exited, code None"));
  EXPECT_EQ(lines_starting("connection lost ("), 1u);
  EXPECT_EQ(generation_and_launch(), after);
  EXPECT_EQ(running_cores().size(), 1u);
  EXPECT_EQ(proxy_server(), client_proxy());
}

TEST_F(ReconnectTest, ConnectOnStartConnectsRightAfterStartUp) {
  connect_fast([](Prefs& p) { p.connectOnStart = true; });
  client->exit();
  client.reset();
  shell.clear_events();

  start_client();
  ASSERT_TRUE(test::eventually([&] { return status_is("connected"); }));
  EXPECT_EQ(statuses(), (Strings{"connecting", "connected"}));
  EXPECT_EQ(proxy_server(), client_proxy());
}

}  // namespace
}  // namespace velmora

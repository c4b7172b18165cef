#include <unistd.h>
#include <signal.h>

#include <boost/asio/thread_pool.hpp>
#include <fstream>
#include <future>

#include "app/connection_control.hpp"
#include "connection/full_device/digests.hpp"
#include "full_device_fixture.hpp"
#include "runtime/manual_timers.hpp"
#include "support/change_after_write.hpp"
#include "support/processes.hpp"
#include "util/atomic_file.hpp"

namespace velmora {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST_F(FullDeviceTest, ConnectBringsTheHelperUpAndDisconnectTearsItDown) {
  start_full_device_client();
  sign_in_full_device();
  ASSERT_TRUE(call("connect").is_null());

  const std::string id = session_file_id();
  ASSERT_EQ(id.size(), 12u);
  EXPECT_EQ(read_file(helper_folder() / "session").value_or(""), id + " 0\n");
  EXPECT_TRUE(present(marker("heartbeat", id)));
  EXPECT_EQ(read_file(marker("ready", id)).value_or(""), "ok\n");
  ASSERT_GE(trace().size(), 2u);
  EXPECT_EQ(trace()[0], id + " session started (kill switch: False)");
  EXPECT_EQ(trace()[1], id + " routes set, ready");
  EXPECT_TRUE(logged("connected: TCP, port " + std::to_string(route) + " to Oslo (full device)"));
  expect_users_proxy();
  // The helper checked its copies against what the client handed it, and ran the script it was given.
  for (const char* name : {"xray.exe", "wintun.dll", "tun-template.json"})
    EXPECT_EQ(read_file(helper_folder() / name).value_or("a"),
              read_file(runtime_folder() / "tun-src" / name).value_or("b"))
        << name;
  auto script = read_file(home.path() / "scripts" / (id + ".ps1"));
  ASSERT_TRUE(script.ok());
  EXPECT_NE(script->find("$StopFile = '" + stop_file(id).string() + "'"), std::string::npos);
  EXPECT_NE(script->find("$Servers = @('127.0.0.1')"), std::string::npos);
  // The troubleshooting snapshot hears the helper's heartbeat.
  const json snapshot = call("debug_snapshot");
  EXPECT_TRUE(snapshot["session"].get<std::string>().starts_with("running, last heard from ")) << snapshot["session"];

  ASSERT_TRUE(call("disconnect").is_null());
  EXPECT_EQ(read_file(marker("done", id)).value_or(""), "ok\n");
  EXPECT_FALSE(present(stop_file(id)));
  EXPECT_FALSE(present(helper_folder() / "session"));
  EXPECT_FALSE(present(marker("heartbeat", id)));
  EXPECT_TRUE(logged("disconnected; network settings restored"));
  EXPECT_EQ(trace().back(), id + " torn down");
  EXPECT_TRUE(test::eventually([&] { return running_helpers().empty(); }));
  EXPECT_TRUE(test::eventually([&] { return running_cores().empty(); }));
}

TEST_F(FullDeviceTest, ANameServerIsRefusedBeforeAnythingIsWritten) {
  start_full_device_client();
  sign_in_full_device(false, "localhost");
  EXPECT_EQ(call_error("connect"), "system proxy: full device mode needs an IPv4 server");
  EXPECT_FALSE(present(runtime_folder() / "tun-src"));
  EXPECT_TRUE(scripts().empty());
  EXPECT_EQ(statuses().back(), "error");
  EXPECT_TRUE(test::eventually([&] { return running_cores().empty(); }));
}

TEST_F(FullDeviceTest, WintunIsLookedForInEveryPlaceAndItsAbsenceStopsTheConnectBeforeElevation) {
  struct Case {
    const char* name;
    std::vector<fs::path> present;  // relative to the home
    std::string error;              // empty: connects
  };
  const std::vector<Case> cases{
      {"only in the resource folder's binaries folder", {"resources/binaries/wintun.dll"}, ""},
      {"only in the resource folder", {"resources/wintun.dll"}, ""},
      {"beside the core", {"bin/wintun.dll"}, ""},
      {"nowhere", {}, "system proxy: wintun.dll is missing from the installation"},
  };
  start_full_device_client();
  sign_in_full_device();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const char* place : {"resources/binaries/wintun.dll", "resources/wintun.dll", "bin/wintun.dll"})
      fs::remove(home.path() / place);
    for (const auto& place : c.present) std::ofstream(home.path() / place) << c.name;
    if (c.error.empty()) {
      ASSERT_TRUE(call("connect").is_null());
      EXPECT_EQ(read_file(helper_folder() / "wintun.dll").value_or(""), c.name);
      ASSERT_TRUE(call("disconnect").is_null());
    } else {
      const auto elevations = scripts().size();
      EXPECT_EQ(call_error("connect"), c.error);
      EXPECT_EQ(scripts().size(), elevations) << "asked for elevation";
    }
  }
  EXPECT_TRUE(test::eventually([&] { return running_helpers().empty(); }));
}

TEST_F(FullDeviceTest, AConsentPromptWithoutAYesFailsTheConnectAndLeavesNoStopFile) {
  struct Case {
    json knobs;
    std::string error;
  };
  const std::vector<Case> cases{
      {{{"decline", true}}, "system proxy: administrator access was declined"},
      // Ended by a signal, the prompt gave no answer: nothing was declined.
      {{{"end_by_signal", SIGTERM}},
       "system proxy: couldn't ask for administrator rights: the prompt ended by signal 15 (Terminated)"},
  };
  start_full_device_client();
  sign_in_full_device();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.knobs.dump());
    helper_control(c.knobs);
    EXPECT_EQ(call_error("connect"), c.error);
    EXPECT_EQ(statuses().back(), "error");
    EXPECT_FALSE(present(helper_folder()));
    for (const auto& entry : fs::directory_iterator(runtime_folder()))
      EXPECT_NE(entry.path().filename().string().rfind("tun-stop-", 0), 0u) << entry.path();
    EXPECT_TRUE(test::eventually([&] { return running_cores().empty(); }));
  }
}

TEST_F(FullDeviceTest, TheHelpersFailureReachesTheUserAndTheHelperIsToldToStop) {
  struct Case {
    json knobs;
    std::string error;
  };
  const std::vector<Case> cases{
      {{{"error", "  the tunnel adapter did not come up. wintun: access denied\n"}},
       "system proxy: full device mode: the tunnel adapter did not come up. wintun: access denied"},
      {{{"error", ""}}, "system proxy: full device mode: "},
      {{{"fail_check", "tun-template.json"}},
       "system proxy: full device mode: tun-template.json failed its integrity check"},
      {{{"fail_check", "xray.exe"}}, "system proxy: full device mode: xray.exe failed its integrity check"},
  };
  start_full_device_client();
  sign_in_full_device();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.knobs.dump());
    helper_control(c.knobs);
    EXPECT_EQ(call_error("connect"), c.error);
    EXPECT_EQ(statuses().back(), "error");
    ASSERT_TRUE(test::eventually([&] { return running_helpers().empty(); }));
    // Nothing that failed its check stays in the helper's folder.
    if (c.knobs.contains("fail_check")) {
      EXPECT_FALSE(present(helper_folder() / c.knobs["fail_check"].get<std::string>()));
    }
  }
  EXPECT_TRUE(test::eventually([&] { return running_cores().empty(); }));
}

TEST_F(FullDeviceTest, ACopyChangedRightAfterTheClientWroteItFailsTheHelpersCheck) {
  start_full_device_client();
  sign_in_full_device();
  const fs::path flag = home.path() / "swapped";
  helper_control({{"check_after", flag.string()}});
  fs::create_directories(runtime_folder() / "tun-src");
  test::ChangeAfterWrite swap(runtime_folder() / "tun-src", "xray.exe", "#!/bin/sh\necho planted\n", flag);

  EXPECT_EQ(call_error("connect"), "system proxy: full device mode: xray.exe failed its integrity check");
  EXPECT_TRUE(swap.changed());
  EXPECT_FALSE(present(helper_folder() / "xray.exe"));
  ASSERT_EQ(scripts().size(), 1u);
  // What the helper was told to expect is the installed core's digest.
  auto script = read_file(home.path() / "scripts" / (scripts()[0] + ".ps1"));
  auto installed = read_file(rig.bin_folder() / "xray");
  ASSERT_TRUE(script.ok() && installed.ok());
  EXPECT_NE(script->find("'xray.exe' = '" + full_device::sha256_upper_hex(*installed) + "'"), std::string::npos);
  EXPECT_TRUE(test::eventually([&] { return running_helpers().empty() && running_cores().empty(); }));
}

TEST_F(FullDeviceTest, AnErrorMarkerThatIsNotUtf8IsIgnored) {
  helper_control({{"error_hex", "66ff fe"}});
  start_full_device_client();
  sign_in_full_device();
  EXPECT_TRUE(call("connect").is_null());
  EXPECT_TRUE(present(marker("error", session_file_id())));
  EXPECT_EQ(statuses().back(), "connected");
}

TEST_F(FullDeviceTest, DisconnectAndQuitWithdrawAConsentPromptNobodyAnswers) {
  helper_control({{"hold_consent", true}});
  start_full_device_client();
  sign_in_full_device();
  // This client's own prompt: tests running beside this one have prompts of their own.
  const auto prompt_open = [&] {
    for (const auto& process : test::list_processes())
      if (process.name == "velmora-elevate" && process.state != 'Z' && process.parent == ::getpid()) return true;
    return false;
  };
  for (Withdrawal how : {Withdrawal::Disconnect, Withdrawal::Quit}) {
    SCOPED_TRACE(how == Withdrawal::Disconnect ? "disconnect" : "quit");
    Status connected = connect_withdrawn(how, prompt_open);
    ASSERT_FALSE(connected.ok());
    EXPECT_EQ(connected.error().message(), "system proxy: couldn't ask for administrator rights: withdrawn");
    EXPECT_EQ(statuses().back(), "disconnected");
    EXPECT_TRUE(test::eventually([&] { return !prompt_open() && running_cores().empty(); }));
    EXPECT_TRUE(running_helpers().empty());
  }
}

TEST_F(FullDeviceTest, DisconnectAndQuitBeforeTheConsentPromptOpensWithdrawIt) {
  start_full_device_client();
  sign_in_full_device();
  // The route answers slowly, so the connect is still racing when the disconnect comes.
  vpn.set_behaviour(route, test::Behaviour::slow(1500ms));
  for (Withdrawal how : {Withdrawal::Disconnect, Withdrawal::Quit}) {
    SCOPED_TRACE(how == Withdrawal::Disconnect ? "disconnect" : "quit");
    Status connected = connect_withdrawn(how, [&] { return running_cores().size() == 1u; });
    ASSERT_FALSE(connected.ok());
    // A quit may also end the race itself first.
    if (how == Withdrawal::Disconnect) {
      EXPECT_EQ(connected.error().message(), "system proxy: couldn't ask for administrator rights: withdrawn");
    }
    EXPECT_TRUE(scripts().empty()) << "a consent prompt opened";
    EXPECT_EQ(statuses().back(), "disconnected");
    EXPECT_TRUE(test::eventually([&] { return running_cores().empty(); }));
  }
}

TEST_F(FullDeviceTest, AHelperThatNeverGetsReadyIsStoppedAfterTheWait) {
  helper_control({{"never_ready", true}});
  start_full_device_client([](full_device::FullDeviceSetup& setup) { setup.timings.ready_limit = 300ms; });
  sign_in_full_device();
  EXPECT_EQ(call_error("connect"), "system proxy: full device mode didn't start in time");
  ASSERT_EQ(scripts().size(), 1u);
  EXPECT_TRUE(present(stop_file(scripts()[0])));
  // The stop file written at the give-up ends the helper, wherever it was on its way.
  EXPECT_TRUE(test::eventually([&] { return running_helpers().empty(); }));
  EXPECT_TRUE(test::eventually([&] { return running_cores().empty(); }));
}

TEST_F(FullDeviceTest, AStopThatIsNeverConfirmedFailsTheDisconnectAndKeepsTheStopFile) {
  helper_control({{"never_done", true}});
  start_full_device_client([](full_device::FullDeviceSetup& setup) { setup.timings.done_limit = 300ms; });
  sign_in_full_device();
  ASSERT_TRUE(call("connect").is_null());
  const std::string id = session_file_id();
  EXPECT_EQ(call_error("disconnect"), "system proxy: couldn't confirm normal networking was restored");
  EXPECT_EQ(statuses().back(), "disconnected");
  EXPECT_TRUE(
      logged("disconnected, but restoring network settings failed: system proxy: couldn't confirm normal "
             "networking was restored"));
  EXPECT_TRUE(present(stop_file(id)));
  EXPECT_TRUE(test::eventually([&] { return running_cores().empty(); }));
}

// The helper is gone without its done marker: the stop file is written and nothing more is waited for
// than the notice time in which a live helper shows it is tearing down, far less than the done limit.
TEST_F(FullDeviceClockTest, DisconnectAndQuitDoNotWaitOutTheLimitForAHelperThatWasKilled) {
  start_on_clock();
  sign_in_full_device(true);
  const full_device::FullDeviceTimings product;
  for (Withdrawal how : {Withdrawal::Disconnect, Withdrawal::Quit}) {
    SCOPED_TRACE(how == Withdrawal::Disconnect ? "disconnect" : "quit");
    ASSERT_NO_FATAL_FAILURE(connect_on_clock());
    const std::string id = session_file_id();
    ASSERT_NO_FATAL_FAILURE(kill_helpers());

    Status disconnected;
    const auto moved = run_on_clock(
        [&] {
          if (how == Withdrawal::Disconnect) {
            disconnected = client->runtime().block_on(connection_disconnect(app()));
          } else {
            client->exit();
          }
        },
        product.done_limit - kPoll);
    EXPECT_LE(moved, product.stop_noticed + kPoll) << "waited for a done marker that never comes";
    EXPECT_EQ(statuses().back(), "disconnected");
    EXPECT_TRUE(present(stop_file(id))) << "a helper that may still come to it finds no stop file";
    if (how == Withdrawal::Disconnect) {
      ASSERT_FALSE(disconnected.ok());
      EXPECT_EQ(disconnected.error().message(), "system proxy: couldn't confirm normal networking was restored");
    }
    EXPECT_TRUE(test::eventually([&] { return running_cores().empty(); }));
  }
}

// What a crash, a kill or a power cut leaves: a heartbeat and no done marker, which no `session` file
// names. The start-up gives it its stop file without a wait, and the next helper this client starts
// waits for its end counted from its last sign of life, its heartbeat's own time: one an hour old holds
// up nothing, one 5 s old that then stays silent is waited for the rest of the done limit, never a whole
// limit after its stop file.
class FullDeviceLeftoverTest : public FullDeviceClockTest {
 protected:
  static constexpr const char* kLeftover = "0000000000a1";

  // How far the clock moved before the connect started its helper.
  std::chrono::milliseconds connect_with_leftover(std::chrono::seconds age) {
    fs::create_directories(helper_folder());
    EXPECT_TRUE(write_file_atomic(marker("heartbeat", kLeftover), "8\n").ok());
    date_heartbeat(kLeftover, -age);
    start_on_clock();
    EXPECT_TRUE(test::eventually([&] { return present(stop_file(kLeftover)); })) << "it was not switched off";
    sign_in_full_device(true);
    connect_on_clock();
    return before_start;
  }
};

TEST_F(FullDeviceLeftoverTest, AHelperDeadForAnHourHoldsUpNoConnect) {
  EXPECT_EQ(connect_with_leftover(3600s), 0ms) << "the connect waited for a helper dead for an hour";
  EXPECT_EQ(scripts().size(), 1u);
  EXPECT_FALSE(logged("waiting for an earlier full device session to end"));
  EXPECT_TRUE(present(stop_file(kLeftover))) << "the stop file of a helper that never answered is kept";
}

TEST_F(FullDeviceLeftoverTest, AHelperSilentForAMomentIsWaitedForTheRestOfTheLimit) {
  const full_device::FullDeviceTimings product;
  const auto waited = connect_with_leftover(5s);
  EXPECT_GT(waited, 0ms) << "a new helper started beside one that may still be alive";
  EXPECT_LE(waited, product.done_limit - 5s + kPoll) << "its silence was counted from its stop file";
  EXPECT_EQ(scripts().size(), 1u);
  EXPECT_TRUE(logged("waiting for an earlier full device session to end"));
}

// The tunnel breaks, which is when a helper stands in its silent tunnel start, and the user presses
// Disconnect, then Connect. The disconnect guesses the silent helper gone after the notice time (a
// wrong guess costs it nothing: the helper still finds its stop file); the connect starts its helper
// only once that one has ended.
TEST_F(FullDeviceClockTest, AConnectAfterADisconnectThatGuessedTheHelperGoneWaitsForIt) {
  const fs::path stall = home.path() / "stall";
  helper_control({{"stall_while", stall.string()}});
  start_on_clock();
  sign_in_full_device();
  for (bool kill_switch : {false, true}) {
    SCOPED_TRACE(kill_switch ? "kill switch on" : "kill switch off");
    set_prefs([&](Prefs& p) { p.killSwitch = kill_switch; });
    ASSERT_NO_FATAL_FAILURE(connect_on_clock());
    const std::string old = session_file_id();
    std::ofstream(stall).close();
    ASSERT_TRUE(test::eventually([&] { return traced(old + " tunnel not running; starting it"); }));

    Status disconnected;
    run_on_clock([&] { disconnected = client->runtime().block_on(connection_disconnect(app())); }, 30s);
    ASSERT_FALSE(disconnected.ok());
    EXPECT_EQ(disconnected.error().message(), "system proxy: couldn't confirm normal networking was restored");

    ASSERT_NO_FATAL_FAILURE(connect_on_clock(expect_wait_for(old, scripts().size(), stall)));
    const std::string next = session_file_id();
    EXPECT_TRUE(ended_before_started(old, next)) << "the two helpers ran at once";
    EXPECT_TRUE(traced(old + " stopping: stop requested=True, app running=True"));
    // The clock moves on only once the helper's done marker is there: moved on blindly, it would
    // outrun the helper's notice of its stop file.
    run_on_clock([&] { (void)client->runtime().block_on(connection_disconnect(app())); }, 30s,
                 [&] { return present(marker("done", next)); });
    EXPECT_TRUE(test::eventually([&] { return present(marker("done", next)); }));
  }
}

// A start that ends after the user's consent without handing its helper to a session (a disconnect
// while connecting, a ready wait that runs out) gives that helper its stop file. The helper may stand
// in its silent first tunnel start, blind to that file, and tear down when it comes out of it: the next
// connect starts its helper only once that one has ended.
TEST_F(FullDeviceClockTest, AConnectAfterAStartDroppedAfterConsentWaitsForItsHelper) {
  const fs::path stall = home.path() / "stall";
  start_on_clock();
  sign_in_full_device();
  const full_device::FullDeviceTimings product;
  for (bool disconnect : {true, false}) {
    SCOPED_TRACE(disconnect ? "disconnected while connecting" : "the ready wait ran out");
    helper_control({{"stall_starting", stall.string()}});
    std::ofstream(stall).close();
    const std::vector<std::string> known = scripts();
    std::string old;
    const auto old_started = [&] {
      old = started_besides(known);
      // Past its copies' check (`session` names it): the next connect rewrites the source folder, and a
      // helper still checking would refuse it and end with an error, its last word, never reaching the stall.
      return !old.empty() && traced(old + " session started (kill switch: False)") && session_file_id() == old;
    };
    Status connected;
    {
      ClockedTask connecting(*clock, [&] { connected = client->runtime().block_on(connection_connect(app())); });
      ASSERT_TRUE(test::eventually(old_started)) << "the helper never started";
      helper_control(json::object());
      if (disconnect) {
        run_on_clock([&] { (void)client->runtime().block_on(connection_disconnect(app())); }, 30s);
      } else {
        std::chrono::milliseconds moved{0};
        while (moved <= product.ready_limit && !connecting.ended() &&
               test::eventually([&] { return connecting.ended() || clock->sleepers() > 0; })) {
          clock->advance(kPoll);
          moved += kPoll;
        }
      }
      ASSERT_TRUE(test::eventually([&] { return connecting.ended(); })) << "the connect never ended";
    }
    ASSERT_FALSE(connected.ok());
    EXPECT_TRUE(present(stop_file(old))) << "the dropped helper was not told to stop";

    ASSERT_NO_FATAL_FAILURE(connect_on_clock(expect_wait_for(old, scripts().size(), stall)));
    const std::string next = session_file_id();
    EXPECT_TRUE(ended_before_started(old, next)) << "the two helpers ran at once";
    // The clock moves on only once the helper's done marker is there: moved on blindly, it would
    // outrun the helper's notice of its stop file.
    run_on_clock([&] { (void)client->runtime().block_on(connection_disconnect(app())); }, 30s,
                 [&] { return present(marker("done", next)); });
    EXPECT_TRUE(test::eventually([&] { return present(marker("done", next)); }));
  }
}

// The monitor found the helper dead and the reconnect is asking for consent for a new one: the
// disconnect closes the prompt and, the old helper's markers saying it is gone, does not wait for it.
TEST_F(FullDeviceClockTest, ADisconnectDuringAReconnectsPromptDoesNotWaitForTheDeadHelper) {
  start_on_clock([](CoreSetup& setup) { setup.keep_alive.monitor_step = 50ms; });
  sign_in_full_device(true);
  ASSERT_NO_FATAL_FAILURE(connect_on_clock());
  const std::string id = session_file_id();
  ASSERT_NO_FATAL_FAILURE(kill_helpers());
  helper_control({{"hold_consent", true}});
  fs::last_write_time(marker("heartbeat", id), fs::file_time_type::clock::now() - 1h);
  const auto prompt_open = [&] {
    for (const auto& process : test::list_processes())
      if (process.name == "velmora-elevate" && process.state != 'Z' && process.parent == ::getpid()) return true;
    return false;
  };
  // A helper dead for an hour is replaced at once.
  run_on_clock([&] { EXPECT_TRUE(test::eventually([&] { return prompt_open() && scripts().size() == 2u; })); }, 40s);
  EXPECT_EQ(call("status")["state"], "reconnecting");

  auto disconnecting =
      std::async(std::launch::async, [&] { return client->runtime().block_on(connection_disconnect(app())); });
  const bool ended = test::eventually([&] { return disconnecting.wait_for(0s) == std::future_status::ready; });
  EXPECT_TRUE(ended) << "the disconnect waited on the clock";
  if (!ended) clock->advance(1h);
  Status disconnected = disconnecting.get();
  ASSERT_FALSE(disconnected.ok());
  EXPECT_EQ(disconnected.error().message(), "system proxy: couldn't confirm normal networking was restored");
  EXPECT_EQ(statuses().back(), "disconnected");
  EXPECT_TRUE(test::eventually([&] { return !prompt_open() && running_cores().empty(); }));
}

// The session's helper needs replacing (its heartbeat stale) and the core is killed: the core
// watcher's reconnect retires the helper on the clock, then asks for its successor.
class FullDeviceReplaceTest : public FullDeviceClockTest {
 protected:
  // A dead helper's heartbeat is an hour old: it holds up nothing. One dated an hour ahead (a clock
  // set back) tells nothing of when it last lived: its silence counts from its stop file.
  void reconnect_replacing(const std::string& id, bool silent_from_now = true) {
    date_heartbeat(id, silent_from_now ? 3600s : -3600s);
    auto cores = running_cores();
    ASSERT_EQ(cores.size(), 1u);
    ::kill(cores[0], SIGKILL);
    ASSERT_TRUE(test::eventually([&] { return present(stop_file(id)) && clock->sleepers() > 0; }))
        << "the helper was not asked to stop";
    retiring = 0ms;
  }
  // Connected through the helper started as the `helpers`th: the clock moves only while that helper is
  // not started yet or once its ready marker is there, as a clock moved on blindly runs the ready wait
  // out while a helper on a loaded machine is still starting.
  void connect_through(std::size_t helpers) {
    run_on_clock([&] { EXPECT_TRUE(test::eventually([&] { return connected_with(helpers); })); }, 20s,
                 [&, ready = ready_markers()] { return scripts().size() < helpers || ready_markers() > ready; });
  }
  // Moves the clock a poll at a time, each once something sleeps on it, until the retiring has gone
  // on for `until`.
  void retire_until(std::chrono::milliseconds until) {
    const auto waiting = [&] { return test::eventually([&] { return clock->sleepers() > 0; }); };
    while (retiring < until) {
      ASSERT_TRUE(waiting()) << "nothing waits for the old helper after " << retiring.count() << " ms";
      clock->advance(kPoll);
      retiring += kPoll;
    }
    ASSERT_TRUE(waiting()) << "nothing waits for the old helper after " << retiring.count() << " ms";
  }
  // Read from the thread that moves the clock: the recorded statuses, never a command.
  bool connected_with(std::size_t helpers) const {
    return scripts().size() == helpers && statuses().back() == "connected";
  }

  std::chrono::milliseconds retiring{0};
};

// A helper standing in a long tunnel start writes no heartbeat and does not look at its stop file; a
// successor starting then would have its routes and name-resolution rule removed by that helper's
// teardown once it comes out. So a successor starts only after the helper's done marker, or after a
// whole done limit without a sign of life counted across the reconnect's attempts: a helper that
// traced "stopping" late in one attempt and then went silent is not replaced early by the next.
TEST_F(FullDeviceReplaceTest, ASuccessorNeverStartsBesideAHelperThatMayStillTearDown) {
  const fs::path stall = home.path() / "stall";
  helper_control({{"stall_while", stall.string()}});
  start_on_clock();
  sign_in_full_device(true);
  ASSERT_NO_FATAL_FAILURE(connect_on_clock());
  const std::string first = session_file_id();
  const full_device::FullDeviceTimings product;

  // Out of its tunnel start just before the limit: its successor waits for its done marker.
  std::ofstream(stall).close();
  ASSERT_TRUE(test::eventually([&] { return traced(first + " tunnel not running; starting it"); }));
  // The next helper will linger silently in its teardown until a successor takes over.
  helper_control({{"stall_while", stall.string()}, {"outlast_successor_ms", 600000}});
  ASSERT_NO_FATAL_FAILURE(reconnect_replacing(first));
  ASSERT_NO_FATAL_FAILURE(retire_until(product.done_limit - kPoll));
  EXPECT_EQ(scripts().size(), 1u) << "a successor started beside a helper in its tunnel start";
  fs::remove(stall);
  ASSERT_TRUE(test::eventually([&] { return present(marker("done", first)); }));
  connect_through(2u);
  const std::string second = started_besides({first});
  ASSERT_EQ(second.size(), 12u);

  // It traces "stopping" 20 s into the first attempt, then stays silent: the attempt runs out, and
  // the next one replaces it a whole limit after that line, not sooner.
  helper_control(json::object());
  std::ofstream(stall).close();
  ASSERT_TRUE(test::eventually([&] { return traced(second + " tunnel not running; starting it"); }));
  ASSERT_NO_FATAL_FAILURE(reconnect_replacing(second));
  ASSERT_NO_FATAL_FAILURE(retire_until(20s));
  fs::remove(stall);
  ASSERT_TRUE(test::eventually([&] { return traced(second + " stopping: stop requested=True, app running=True"); }));
  ASSERT_NO_FATAL_FAILURE(retire_until(20s + kPoll));
  const auto line_seen = retiring;
  ASSERT_NO_FATAL_FAILURE(retire_until(product.done_limit));
  ASSERT_TRUE(wait_for_log("reconnect attempt 1 failed: system proxy: couldn't confirm normal networking"));
  ASSERT_NO_FATAL_FAILURE(retire_until(line_seen + product.done_limit - kPoll));
  EXPECT_EQ(scripts().size(), 2u) << "a successor started early beside a helper tearing down";
  clock->advance(kPoll);
  EXPECT_TRUE(test::eventually([&] { return scripts().size() == 3u; }))
      << "no successor a whole limit after the old helper's last sign";
  connect_through(3u);
  EXPECT_TRUE(test::eventually([&] { return present(marker("done", second)); }));
}

// The quit comes while a reconnect waits for its new helper's ready marker, the user's consent given:
// the exit's disconnect ends before that start's task runs again, yet the new helper has its stop file.
TEST_F(FullDeviceReplaceTest, AQuitWhileAReconnectWaitsForItsNewHelperLeavesThatHelperItsStopFile) {
  start_on_clock();
  sign_in_full_device(true);
  ASSERT_NO_FATAL_FAILURE(connect_on_clock());
  const std::string first = session_file_id();
  ASSERT_NO_FATAL_FAILURE(kill_helpers());
  const fs::path go = home.path() / "go";
  helper_control({{"check_after", go.string()}});
  ASSERT_NO_FATAL_FAILURE(reconnect_replacing(first, false));
  std::string second;
  run_on_clock(
      [&] {
        EXPECT_TRUE(test::eventually([&] {
          second = started_besides({first});
          return !second.empty() && traced(second + " session started (kill switch: True)");
        }));
      },
      40s);
  ASSERT_EQ(second.size(), 12u);
  ASSERT_TRUE(test::eventually([&] { return clock->sleepers() > 0; })) << "the start does not wait for ready";

  auto quitting = std::async(std::launch::async, [&] { client->exit(); });
  const bool quit = test::eventually([&] { return quitting.wait_for(0s) == std::future_status::ready; });
  EXPECT_TRUE(quit) << "the quit waited on the clock";
  if (!quit) clock->advance(1h);
  quitting.get();
  EXPECT_TRUE(present(stop_file(second))) << "the new helper was left running without its stop file";

  std::ofstream(go).close();
  EXPECT_TRUE(test::eventually([&] { return present(marker("done", second)); }));
  EXPECT_TRUE(test::eventually([&] { return running_helpers().empty(); }));
  // The process lives on in this test: once the clock moves, the start's own task ends and the
  // reconnect stops the core it raced (a client that exits takes its cores with it).
  EXPECT_TRUE(test::eventually([&] {
    clock->advance(kPoll);
    return running_cores().empty();
  }));
}

class FullDeviceReconnectTest : public FullDeviceTest {
 protected:
  // Connected in full device mode; the helper's session id.
  std::string connect(bool kill_switch) {
    start_full_device_client();
    sign_in_full_device(kill_switch);
    EXPECT_TRUE(call("connect").is_null());
    return session_file_id();
  }
  void kill_core() {
    auto cores = running_cores();
    ASSERT_EQ(cores.size(), 1u);
    ::kill(cores[0], SIGKILL);
  }
  bool connected_again() {
    return test::eventually([&] { return logged("reconnected") && statuses().back() == "connected"; });
  }
};

TEST_F(FullDeviceReconnectTest, AHealthyHelperCarriesOnIntoTheNewCoreWithoutAnotherPrompt) {
  start_full_device_client();
  sign_in_full_device();
  for (bool kill_switch : {true, false}) {
    SCOPED_TRACE(kill_switch ? "kill switch on" : "kill switch off");
    set_prefs([&](Prefs& p) { p.killSwitch = kill_switch; });
    ASSERT_TRUE(call("connect").is_null());
    const std::string id = session_file_id();
    const auto prompts = scripts().size();
    const auto before = statuses().size();
    kill_core();
    ASSERT_TRUE(test::eventually([&] {
      const auto now = statuses();
      return now.size() >= before + 2 && now.back() == "connected";
    }));
    EXPECT_EQ(statuses()[before], "reconnecting");
    EXPECT_EQ(scripts().size(), prompts) << "the reconnect asked for consent again";
    EXPECT_EQ(session_file_id(), id);
    EXPECT_FALSE(present(marker("done", id)));
    EXPECT_EQ(running_helpers().size(), 1u);

    ASSERT_TRUE(call("disconnect").is_null());
    EXPECT_TRUE(present(marker("done", id)));
    EXPECT_TRUE(test::eventually([&] { return running_helpers().empty(); }));
  }
}

TEST_F(FullDeviceReconnectTest, AHelperThatStopsAnsweringIsToldToStopAndReplaced) {
  helper_control({{"stop_heartbeat", true}});
  start_full_device_client({}, [](CoreSetup& setup) { setup.keep_alive.monitor_step = 50ms; });
  sign_in_full_device(true);
  ASSERT_TRUE(call("connect").is_null());
  const std::string id = session_file_id();
  helper_control(json::object());

  // Its heartbeat was last written long ago; the monitor then starts another helper, and the silent
  // one is asked to stop first.
  fs::last_write_time(marker("heartbeat", id), fs::file_time_type::clock::now() - 1h);
  ASSERT_TRUE(test::eventually([&] { return scripts().size() == 2u; }));
  ASSERT_TRUE(wait_for_log("connection lost (the full device session stopped responding); reconnecting"));
  ASSERT_TRUE(connected_again());
  EXPECT_TRUE(test::eventually([&] { return present(marker("done", id)); }));
  const auto lines = trace();
  EXPECT_NE(std::find(lines.begin(), lines.end(), id + " stopping: stop requested=True, app running=True"),
            lines.end());
  EXPECT_NE(session_file_id(), id);
  EXPECT_TRUE(test::eventually([&] { return running_helpers().size() == 1u; }));
}

// A helper that has failed (its error marker) needs a new one, and so a consent prompt.
TEST_F(FullDeviceReconnectTest, ConsentDeclinedDuringAReconnectIsAFailedAttemptAndTheLoopGoesOn) {
  const std::string id = connect(false);
  ASSERT_TRUE(write_file_atomic(marker("error", id), "the tunnel adapter went away\n").ok());
  helper_control({{"decline", true}});
  kill_core();
  ASSERT_TRUE(wait_for_log("reconnect attempt 1 failed: system proxy: administrator access was declined"));
  EXPECT_EQ(call("status")["state"], "reconnecting");
  helper_control(json::object());
  ASSERT_TRUE(connected_again());
  EXPECT_EQ(scripts().size(), 3u);
  EXPECT_NE(session_file_id(), id);
}

TEST_F(FullDeviceReconnectTest, ADisconnectDuringTheRaceOpensNoPromptForTheEndedSession) {
  const std::string id = connect(false);
  ASSERT_TRUE(write_file_atomic(marker("error", id), "the tunnel adapter went away\n").ok());
  vpn.set_behaviour(route, test::Behaviour::slow(1500ms));
  kill_core();
  ASSERT_TRUE(wait_for_log("connection lost ("));
  ASSERT_TRUE(test::eventually([&] { return running_cores().size() == 1u; }));
  (void)client->runtime().block_on(connection_disconnect(app()));
  EXPECT_EQ(statuses().back(), "disconnected");
  // The race's core is stopped once the race ends, and nothing else follows it.
  ASSERT_TRUE(test::eventually([&] { return running_cores().empty(); }));
  EXPECT_EQ(scripts().size(), 1u) << "a consent prompt opened for a session that had ended";
  EXPECT_EQ(statuses().back(), "disconnected");
}

}  // namespace
}  // namespace velmora

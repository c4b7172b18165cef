#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <boost/asio/thread_pool.hpp>
#include <fstream>
#include <future>
#include <ostream>

#include "account/access_key.hpp"
#include "account/credential_storage.hpp"
#include "app/client_app.hpp"
#include "app/setup.hpp"
#include "full_device_fixture.hpp"
#include "platform/credential_store.hpp"
#include "platform/process.hpp"
#include "runtime/manual_timers.hpp"
#include "util/atomic_file.hpp"

namespace velmora {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A full-device client in a process of its own, which the test kills with SIGKILL; this one may put its
// full device mode on a clock of its own.
class FullDeviceRestartTest : public FullDeviceClockTest {
 protected:
  // Starts the other client, connected in full device mode; the helper's session id.
  std::string connect_in_other_process(bool kill_switch, bool settings_off_after_connect = false,
                                       std::optional<std::chrono::milliseconds> monitor_step = std::nullopt) {
    route = vpn.add_port(test::Behaviour::ok());
    json given{{"panel_url", panel.url("/", "localhost")},
               {"connectivity_url", test::CoreRig::connectivity_url()},
               {"cdn_trace_url", panel.url("/cdn-cgi/trace", "localhost")},
               {"ca_file", test::CoreRig::ca_file()},
               {"bin", rig.bin_folder().string()},
               {"resources", rig.resources_folder().string()},
               {"helper_folder", helper_folder().string()},
               {"ports", {ports.socks, ports.http, ports.app, ports.metrics}},
               {"key", account::encode_access_key(kRoadToken, {reality(route, "Oslo")})},
               {"kill_switch", kill_switch},
               {"settings_off_after_connect", settings_off_after_connect}};
    if (monitor_step) given["monitor_step_ms"] = monitor_step->count();
    const fs::path file = home.path() / "other-client.json";
    EXPECT_TRUE(write_file_atomic(file, given.dump()).ok());
    platform::SpawnOptions options;
    options.program = VELMORA_FULL_DEVICE_CLIENT;
    options.args = {file.string()};
    options.out = platform::Stdio::Pipe;
    options.err = platform::Stdio::Inherit;
    options.die_with_client = true;
    auto child = platform::spawn(options);
    EXPECT_TRUE(child.ok());
    if (!child.ok()) return {};
    other = *child;
    output = other->take_stdout();
    std::string line;
    char c = 0;
    while (::read(output.get(), &c, 1) == 1 && c != '\n') line += c;
    EXPECT_EQ(line, "connected");
    return session_file_id();
  }

  void kill_other_client() {
    ASSERT_TRUE(other->kill().ok());
    other->wait();
  }

  // The helper's heartbeat counter moved on: it is alive and looping.
  bool heartbeat_moves(const std::string& id) {
    const std::string first = read_file(marker("heartbeat", id)).value_or("");
    return test::eventually([&] {
      auto now = read_file(marker("heartbeat", id));
      return now && !now->empty() && *now != first;
    });
  }

  // The other client's kill-switch helper runs on with nobody signed in, as a sign-out whose disconnect
  // could not ask the helper to stop leaves it (the sign-out clears the key all the same); with
  // `path_blocked`, the stop file's path still holds something the client did not make.
  std::string leave_helper_signed_out(bool path_blocked) {
    const std::string id = connect_in_other_process(true);
    EXPECT_EQ(id.size(), 12u);
    if (id.size() != 12u) return {};
    if (path_blocked) fs::create_symlink(home.path() / "nowhere", stop_file(id));
    kill_other_client();
    platform::FileCredentialStore store{credential_store_folder()};
    const auto folder = app_data_dir();
    EXPECT_TRUE(folder.ok());
    if (!folder.ok()) return {};
    EXPECT_TRUE(account::CredentialStorage(store, *folder).clear_credentials().ok());
    EXPECT_TRUE(heartbeat_moves(id));
    return id;
  }

  std::vector<json> disconnect_failures() const {
    std::vector<json> told;
    for (const auto& event : shell.events_named("velmora:disconnect-failed"))
      told.push_back(json::parse(event.payload));
    return told;
  }

  std::shared_ptr<platform::Child> other;
  platform::UniqueFd output;
};

TEST_F(FullDeviceRestartTest, WithTheKillSwitchTheHelperOutlivesAKilledClientAndTheNextStartTakesItOver) {
  const std::string id = connect_in_other_process(true);
  ASSERT_EQ(id.size(), 12u);
  kill_other_client();
  EXPECT_TRUE(heartbeat_moves(id));
  EXPECT_FALSE(present(marker("done", id)));
  ASSERT_EQ(running_helpers().size(), 1u);

  start_full_device_client();
  ASSERT_TRUE(test::eventually([&] { return !statuses().empty() && statuses().back() == "connected"; }));
  EXPECT_EQ(statuses().front(), "reconnecting") << "the takeover went through connecting";
  EXPECT_TRUE(logged("connection lost (the app restarted while the kill switch was on); reconnecting"));
  // The same helper carries on into the new core: no second elevation.
  EXPECT_EQ(scripts().size(), 1u);
  EXPECT_EQ(session_file_id(), id);
  EXPECT_EQ(running_helpers().size(), 1u);

  ASSERT_TRUE(call("disconnect").is_null());
  EXPECT_TRUE(present(marker("done", id)));
  EXPECT_TRUE(test::eventually([&] { return running_helpers().empty(); }));
}

// The start cannot ask the helper to stop either: the page hears it as a disconnect that could not put
// the network back, also a page that asks only after the event; the helper runs on, and stays among
// those to ask, so the next disconnect asks it once the path is clear.
TEST_F(FullDeviceRestartTest, AStartThatCannotSwitchOffTheHelperLeftRunningTellsThePage) {
  const std::string id = leave_helper_signed_out(true);
  ASSERT_FALSE(id.empty());

  start_full_device_client();
  const std::string why = "io: Too many levels of symbolic links (os error 40)";
  ASSERT_TRUE(test::eventually([&] { return !disconnect_failures().empty(); })) << "the page was never told";
  EXPECT_EQ(disconnect_failures(), std::vector<json>{why});
  EXPECT_EQ(call("restore_failure"), why);
  EXPECT_TRUE(logged("switching off the full device session left running: not signed in"));
  EXPECT_TRUE(logged("couldn't switch off the full device session left running: " + why));
  EXPECT_EQ(call("status")["state"], "disconnected");
  EXPECT_EQ(running_helpers().size(), 1u);
  EXPECT_TRUE(heartbeat_moves(id)) << "the helper that was never asked did not run on";

  fs::remove(stop_file(id));
  ASSERT_TRUE(call("disconnect").is_null());
  EXPECT_TRUE(test::eventually([&] { return present(marker("done", id)); })) << "the helper was never asked again";
  EXPECT_TRUE(test::eventually([&] { return running_helpers().empty(); }));
}

TEST_F(FullDeviceRestartTest, AStartThatSwitchesOffTheHelperLeftRunningTellsThePageNothing) {
  const std::string id = leave_helper_signed_out(false);
  ASSERT_FALSE(id.empty());

  start_full_device_client();
  // The switch-off removes the stop file once it has seen the done marker: it has ended.
  EXPECT_TRUE(test::eventually([&] { return present(marker("done", id)) && !present(stop_file(id)); }));
  EXPECT_TRUE(test::eventually([&] { return running_helpers().empty(); }));
  EXPECT_TRUE(logged("switching off the full device session left running: not signed in"));
  EXPECT_EQ(disconnect_failures(), std::vector<json>{});
  EXPECT_TRUE(call("restore_failure").is_null());
}

TEST_F(FullDeviceRestartTest, ATakenOverSessionsNextReconnectAppliesTheCurrentSettings) {
  const std::string id = connect_in_other_process(true, true);
  ASSERT_EQ(id.size(), 12u);
  kill_other_client();
  EXPECT_TRUE(heartbeat_moves(id));

  start_full_device_client({}, [](CoreSetup& setup) { setup.keep_alive.monitor_step = 50ms; });
  ASSERT_TRUE(test::eventually([&] { return !statuses().empty() && statuses().back() == "connected"; }));
  EXPECT_EQ(scripts().size(), 1u);
  EXPECT_FALSE(prefs().tunMode);

  // The helper fails: the settings now say system proxy, so no new helper, no consent prompt.
  ASSERT_TRUE(write_file_atomic(marker("error", id), "the tunnel adapter went away\n").ok());
  ASSERT_TRUE(wait_for_log("connection lost (the tunnel adapter went away); reconnecting"));
  ASSERT_TRUE(test::eventually([&] {
    std::size_t reconnected = 0;
    for (const auto& line : log_lines()) reconnected += line == "reconnected";
    return reconnected == 2 && statuses().back() == "connected";
  }));
  EXPECT_EQ(scripts().size(), 1u) << "a helper the settings never asked for was started";
  EXPECT_EQ(proxy_server(), client_proxy());
  EXPECT_TRUE(test::eventually([&] { return present(marker("done", id)); }));
  EXPECT_TRUE(test::eventually([&] { return running_helpers().empty(); }));
}

// A helper without the kill switch ends by itself once its client is gone, so the next start leaves it
// alone (no stop file). It may stand in its silent tunnel start still, and come out of it to tear down
// what a new helper set: the first connect of the new start starts its helper only once it has ended.
TEST_F(FullDeviceRestartTest, AConnectWaitsForTheHelperTheStartUpLeftAlone) {
  const fs::path stall = home.path() / "stall";
  helper_control({{"stall_while", stall.string()}});
  const std::string old = connect_in_other_process(false);
  ASSERT_EQ(old.size(), 12u);
  std::ofstream(stall).close();
  ASSERT_TRUE(test::eventually([&] { return traced(old + " tunnel not running; starting it"); }));
  kill_other_client();
  helper_control(json::object());
  // Its last heartbeat as the start-up reads it, however long the start takes on a loaded machine.
  date_heartbeat(old, 10s);

  start_on_clock();
  sign_in_full_device();
  EXPECT_FALSE(present(stop_file(old))) << "a helper that ends by itself was told to stop";
  ASSERT_NO_FATAL_FAILURE(connect_on_clock(expect_wait_for(old, scripts().size(), stall)));
  const std::string next = session_file_id();
  EXPECT_TRUE(ended_before_started(old, next)) << "the two helpers ran at once";
  EXPECT_TRUE(traced(old + " stopping: stop requested=False, app running=False"));
  EXPECT_TRUE(logged("waiting for an earlier full device session to end"));
}

TEST_F(FullDeviceRestartTest, WithoutTheKillSwitchTheHelperEndsWithItsClient) {
  const std::string id = connect_in_other_process(false);
  ASSERT_EQ(id.size(), 12u);
  kill_other_client();
  EXPECT_TRUE(test::eventually([&] { return present(marker("done", id)); }));
  EXPECT_TRUE(test::eventually([&] { return running_helpers().empty(); }));
  const auto lines = trace();
  EXPECT_NE(std::find(lines.begin(), lines.end(), id + " app exited"), lines.end());
  EXPECT_NE(std::find(lines.begin(), lines.end(), id + " stopping: stop requested=False, app running=False"),
            lines.end());
}

// The other client replaces its kill-switch helper while that still runs (it stopped writing its
// heartbeat, or dates it far ahead) and is then killed: the next start must own the successor.
struct ReplacedHelper {
  const char* name;
  std::chrono::hours heartbeat_dated;  // from now
};

void PrintTo(const ReplacedHelper& helper, std::ostream* out) { *out << helper.name; }

class FullDeviceOrphanTest : public FullDeviceRestartTest, public ::testing::WithParamInterface<ReplacedHelper> {};

TEST_P(FullDeviceOrphanTest, AHelperReplacedWhileItStillRanLeavesItsSuccessorToTheNextStart) {
  // The first helper's teardown takes a while, as a real one can: if a successor starts meanwhile, it
  // ends only after the successor has written `session`.
  helper_control({{"stop_heartbeat", true}, {"outlast_successor_ms", 3000}});
  ASSERT_FALSE(connect_in_other_process(true, false, 50ms).empty());
  const std::string first = trace().at(0).substr(0, 12);
  helper_control(json::object());
  fs::last_write_time(marker("heartbeat", first), fs::file_time_type::clock::now() + GetParam().heartbeat_dated);

  ASSERT_TRUE(test::eventually([&] { return scripts().size() == 2u; }));
  std::string second;
  for (const auto& id : scripts())
    if (id != first) second = id;
  ASSERT_TRUE(test::eventually([&] { return present(marker("done", first)) && present(marker("ready", second)); }));
  EXPECT_EQ(session_file_id(), second) << "the replaced helper's teardown took its successor's session file";
  kill_other_client();
  // The replaced helper writes its done marker before it ends: its exit (under the sanitizers a leak
  // check, whose tracer shows as a process of the same name) may still be under way.
  EXPECT_TRUE(test::eventually([&] { return running_helpers().size() == 1u; }))
      << "the kill switch's helper did not outlive its client, or the replaced one never ended";

  start_full_device_client();
  ASSERT_TRUE(test::eventually([&] { return !statuses().empty() && statuses().back() == "connected"; }))
      << "the helper left running was not taken over";
  EXPECT_TRUE(logged("connection lost (the app restarted while the kill switch was on); reconnecting"));
  EXPECT_EQ(session_file_id(), second);
  EXPECT_EQ(scripts().size(), 2u);
  EXPECT_EQ(running_helpers().size(), 1u);

  client->exit();
  EXPECT_TRUE(present(marker("done", second)));
  EXPECT_TRUE(test::eventually([&] { return running_helpers().empty(); }));
}

INSTANTIATE_TEST_SUITE_P(Heartbeats, FullDeviceOrphanTest,
                         ::testing::Values(ReplacedHelper{"Stale", -std::chrono::hours(1)},
                                           ReplacedHelper{"FarAhead", std::chrono::hours(1)}),
                         [](const auto& info) { return std::string(info.param.name); });

// A helper left running that the `session` file no longer names (the teardown of the helper it
// replaced removed the file) is found and switched off all the same.
TEST_F(FullDeviceRestartTest, ALiveHelperThatNoSessionFileNamesIsSwitchedOff) {
  const std::string id = connect_in_other_process(true);
  ASSERT_EQ(id.size(), 12u);
  kill_other_client();
  fs::remove(helper_folder() / "session");
  EXPECT_TRUE(heartbeat_moves(id));

  start_full_device_client();
  EXPECT_TRUE(wait_for_log("switching off the full device session left running: another session took its place"));
  EXPECT_TRUE(test::eventually([&] { return present(marker("done", id)); }));
  EXPECT_TRUE(test::eventually([&] { return running_helpers().empty(); }));
  EXPECT_EQ(call("status")["state"], "disconnected");
}

// Entries of the helper folder named as heartbeats that are no helper's (a FIFO, a folder, a link), and
// a heartbeat no helper answers for, never hold up the takeover of the helper `session` names: full
// device mode's clock stands still here, so the takeover would never come if it waited on any of them.
TEST_F(FullDeviceRestartTest, OddEntriesInTheHelperFolderDoNotHoldUpTheTakeover) {
  const std::string id = connect_in_other_process(true);
  ASSERT_EQ(id.size(), 12u);
  kill_other_client();
  const std::string fifo = "0000000000f1", folder = "0000000000f2", link = "0000000000f3", mute = "0000000000f4";
  ASSERT_EQ(::mkfifo(marker("heartbeat", fifo).c_str(), 0600), 0);
  fs::create_directory(marker("heartbeat", folder));
  fs::create_symlink(marker("heartbeat", id), marker("heartbeat", link));
  ASSERT_TRUE(write_file_atomic(marker("heartbeat", mute), "3\n").ok());

  clock = std::make_shared<runtime::ManualTimers>(clock_pool.get_executor());
  start_full_device_client([this](full_device::FullDeviceSetup& setup) { setup.timings.timers = clock; });
  ASSERT_TRUE(test::eventually([&] { return !statuses().empty() && statuses().back() == "connected"; }))
      << "the helper left running was not taken over";
  EXPECT_EQ(statuses().front(), "reconnecting");
  EXPECT_EQ(session_file_id(), id);
  EXPECT_TRUE(present(stop_file(mute)));
  for (const auto& odd : {fifo, folder, link}) EXPECT_FALSE(present(stop_file(odd))) << odd;
  const auto lines = log_lines();
  EXPECT_EQ(std::count(lines.begin(), lines.end(),
                       "switching off the full device session left running: another session took its place"),
            1);

  // The quit polls for the helper's done marker on that clock: it moves on only once the marker is there,
  // as a clock moved on blindly would outrun the helper's own notice of its stop file.
  {
    ClockedTask exiting(*clock, [&] { client->exit(); });
    EXPECT_TRUE(test::eventually([&] { return present(marker("done", id)); }));
    EXPECT_TRUE(test::eventually([&] {
      if (clock->sleepers() > 0) clock->advance(kPoll);
      return exiting.ended();
    }));
  }
  EXPECT_FALSE(present(stop_file(id))) << "the quit did not see the helper's done marker";
}

// A kill-switch helper that runs on with its heartbeat dated far ahead (a clock set back) looks gone to
// the next start, which takes nothing over: its stop file still ends it.
TEST_F(FullDeviceRestartTest, AHelperWhoseHeartbeatLooksStaleIsStillToldToStop) {
  helper_control({{"stop_heartbeat", true}});
  const std::string id = connect_in_other_process(true);
  ASSERT_EQ(id.size(), 12u);
  kill_other_client();
  fs::last_write_time(marker("heartbeat", id), fs::file_time_type::clock::now() + 1h);

  start_full_device_client();
  EXPECT_TRUE(test::eventually([&] { return present(marker("done", id)); }));
  EXPECT_TRUE(test::eventually([&] { return running_helpers().empty(); }));
  EXPECT_EQ(call("status")["state"], "disconnected");
}

}  // namespace
}  // namespace velmora

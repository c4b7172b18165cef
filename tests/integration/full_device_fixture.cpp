/*
 * Fixtures for full device tests. FullDeviceTest prepares what a full device client needs (program
 * and script folders through environment variables, the elevate tool linked into the bin folder, a
 * wintun file and a CDN trace reply), starts clients whose helpers keep their markers in the
 * test's helper folder, and reads back what helpers left: recorded scripts, the session file, the
 * trace and running helper processes. FullDeviceClockTest runs the client on manual timers:
 * ClockedTask runs a call on its own thread while the test advances the clock until it ends, and
 * connect_on_clock does this for a connect, noting how much clock time passed before a new helper
 * started.
 */
#include "full_device_fixture.hpp"

#include <signal.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <utility>
#include <fstream>
#include <future>
#include <sstream>

#include "app/connection_control.hpp"
#include "support/helper_trace.hpp"
#include "support/processes.hpp"
#include "util/atomic_file.hpp"

namespace velmora {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The base SetUp runs first, so home and the rig exist before the variables and files below are
// placed in them.
void FullDeviceTest::SetUp() {
  ConnectTest::SetUp();
  ::setenv("ProgramFiles", (home.path() / "programs").c_str(), 1);
  ::setenv("VELMORA_HELPER_RECORD", (home.path() / "scripts").c_str(), 1);
  ::unsetenv("VELMORA_HELPER_CONTROL");
  fs::create_symlink(fs::path(VELMORA_ELEVATE_EXE), rig.bin_folder() / "velmora-elevate");
  fs::create_directories(rig.resources_folder() / "binaries");
  std::ofstream(rig.resources_folder() / "binaries" / "wintun.dll") << "wintun stand-in\n";
  panel.on("/cdn-cgi/trace", test::PanelReply::text("fl=1\n"));
}

void FullDeviceTest::TearDown() {
  ConnectTest::TearDown();
  // A kill-switch helper outlives its client by design; none may outlive the test.
  for (pid_t helper : running_helpers()) ::kill(helper, SIGKILL);
  ::unsetenv("ProgramFiles");
  ::unsetenv("VELMORA_HELPER_RECORD");
  ::unsetenv("VELMORA_HELPER_CONTROL");
}

// tune runs after the helper folder is set, so it sees that folder and may replace it.
void FullDeviceTest::start_full_device_client(std::function<void(full_device::FullDeviceSetup&)> tune,
                                              std::function<void(CoreSetup&)> tune_core) {
  ClientOptions o = road_options();
  o.setup.endpoints.cdn_trace_url = panel.url("/cdn-cgi/trace", "localhost");
  fs::path folder = helper_folder();
  o.setup.tune_full_device = [folder, tune](full_device::FullDeviceSetup& setup) {
    setup.helper_folder = folder;
    if (tune) tune(setup);
  };
  start_client_with(std::move(o), std::move(tune_core));
}

void FullDeviceTest::sign_in_full_device(bool kill_switch, const std::string& host) {
  // route keeps the server port so a test can reach or change that port later.
  route = vpn.add_port(test::Behaviour::ok());
  sign_in_with_links({reality(route, "Oslo", host)});
  set_prefs([&](Prefs& p) {
    p.tunMode = true;
    p.killSwitch = kill_switch;
  });
}

// The session file's first whitespace-separated word is its id; a missing file gives an empty id.
std::string FullDeviceTest::session_file_id() const {
  auto text = read_file(helper_folder() / "session");
  if (!text) return {};
  std::istringstream words(*text);
  std::string id;
  words >> id;
  return id;
}

// Each recorded .ps1 script's stem is one helper start's id; a missing folder gives an empty list
// because the error code absorbs the failure.
std::vector<std::string> FullDeviceTest::scripts() const {
  std::vector<std::string> ids;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(home.path() / "scripts", ec))
    if (entry.path().extension() == ".ps1") ids.push_back(entry.path().stem().string());
  return ids;
}

std::vector<std::string> FullDeviceTest::trace() const { return test::helper_trace(helper_folder()); }

// A helper counts only if it is named velmora-helper, is not a zombie and has an argument
// beginning with this test's runtime folder, so helpers of tests running beside this one are left
// alone.
std::vector<pid_t> FullDeviceTest::running_helpers() const {
  std::vector<pid_t> found;
  const std::string runtime = runtime_folder().string();
  for (const auto& process : test::list_processes()) {
    if (process.name != "velmora-helper" || process.state == 'Z') continue;
    auto args = test::command_line(process.pid);
    if (!args) continue;
    for (const auto& arg : *args)
      if (arg.rfind(runtime, 0) == 0) {
        found.push_back(process.pid);
        break;
      }
  }
  return found;
}

// The knobs go to a file whose path is passed through the environment, so they reach helpers
// started after this call.
void FullDeviceTest::helper_control(const json& knobs) {
  const fs::path file = home.path() / "helper-control.json";
  ASSERT_TRUE(write_file_atomic(file, knobs.dump()).ok());
  ::setenv("VELMORA_HELPER_CONTROL", file.c_str(), 1);
}

ClockedTask::ClockedTask(runtime::ManualTimers& clock, std::function<void()> task)
    : clock_(clock), running_(std::async(std::launch::async, std::move(task))) {}

ClockedTask::~ClockedTask() { finish(); }

// A zero wait: true once the task has returned or thrown.
bool ClockedTask::ended() const { return running_.wait_for(0s) == std::future_status::ready; }

void ClockedTask::finish() {
  // A future already consumed is no longer valid, so a second finish, such as the destructor's,
  // returns at once.
  if (!running_.valid()) return;
  // A task that neither ends nor waits on the clock within a few of eventually's limits never will: the
  // test ends here with its own message rather than at the ctest limit.
  for (int idle = 0; !ended();) {
    if (!test::eventually([&] { return ended() || clock_.sleepers() > 0; }) && ++idle == 3) {
      std::fprintf(stderr, "a task on the test's clock never ended, nor waited on that clock\n");
      std::abort();
    }
    // Advancing by an hour wakes any sleeper whatever its wait, so the task moves on while the
    // loop keeps checking.
    if (!ended()) clock_.advance(1h);
  }
  // get rethrows anything the task threw.
  running_.get();
}

void FullDeviceClockTest::TearDown() {
  // exit may wait on timers, so it runs as a ClockedTask whose destructor advances the clock until
  // exit returns, before the base teardown kills leftover helpers.
  if (client && clock) ClockedTask exiting(*clock, [this] { client->exit(); });
  FullDeviceTest::TearDown();
}

void FullDeviceClockTest::start_on_clock(std::function<void(CoreSetup&)> tune_core) {
  // The clock's waits run on clock_pool's executor.
  clock = std::make_shared<runtime::ManualTimers>(clock_pool.get_executor());
  start_full_device_client([this](full_device::FullDeviceSetup& setup) { setup.timings.timers = clock; },
                           [tune_core](CoreSetup& setup) {
                             // An hour-long monitor step keeps keep-alive checks from waking on
                             // every clock step, unless tune_core sets it otherwise.
                             setup.keep_alive.monitor_step = 1h;
                             if (tune_core) tune_core(setup);
                           });
}

std::chrono::milliseconds FullDeviceClockTest::run_on_clock(const std::function<void()>& task,
                                                            std::chrono::milliseconds cap,
                                                            const std::function<bool()>& due) {
  ClockedTask running(*clock, task);
  // Sleepers count only once due agrees, so the clock is not moved while the task waits on
  // something else.
  const auto sleeping = [&] { return clock->sleepers() > 0 && (!due || due()); };
  std::chrono::milliseconds moved{0};
  // Loops until cap is reached, nothing sleeps within eventually's limit, or the task ends; the
  // return value is how far the clock moved.
  while (moved < cap && test::eventually([&] { return running.ended() || sleeping(); }) && !running.ended()) {
    clock->advance(kPoll);
    moved += kPoll;
  }
  EXPECT_TRUE(running.ended()) << "still running after the clock moved " << moved.count() << " ms";
  return moved;
}

void FullDeviceClockTest::connect_on_clock(std::function<void()> at_first_wait) {
  // Scripts seen before the connect, so a new helper is one whose id is not among these.
  const std::vector<std::string> known = scripts();
  Status connected = AppError::internal("the connect never ended");
  // before_start ends as the clock time up to the last step taken while no new helper script
  // existed.
  before_start = 0ms;
  {
    ClockedTask connecting(*clock, [&] { connected = client->runtime().block_on(connection_connect(app())); });
    // The new helper's own ready marker: an earlier helper's, written as it comes out of a stall, says
    // nothing of how far the new one is.
    const auto due = [&] {
      const std::string id = started_besides(known);
      return clock->sleepers() > 0 && (id.empty() || present(marker("ready", id)));
    };
    std::chrono::milliseconds moved{0};
    while (moved < 120s && test::eventually([&] { return connecting.ended() || due(); }) && !connecting.ended()) {
      if (at_first_wait) {
        // exchange clears at_first_wait before calling it, so it runs only at the first wait, and
        // the loop checks again without advancing the clock.
        std::exchange(at_first_wait, nullptr)();
        continue;
      }
      if (started_besides(known).empty()) before_start = moved + kPoll;
      clock->advance(kPoll);
      moved += kPoll;
    }
    EXPECT_TRUE(connecting.ended()) << "the connect still ran after the clock moved " << moved.count() << " ms";
  }
  ASSERT_TRUE(connected.ok()) << connected.error().message();
}

// Counts files whose names start with ready-, one per helper that marked itself ready.
std::size_t FullDeviceClockTest::ready_markers() const {
  std::size_t n = 0;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(helper_folder(), ec))
    n += entry.path().filename().string().starts_with("ready-");
  return n;
}

void FullDeviceClockTest::kill_helpers() {
  for (pid_t helper : running_helpers()) ::kill(helper, SIGKILL);
  // SIGKILL takes effect asynchronously, so the list is polled until empty.
  ASSERT_TRUE(test::eventually([&] { return running_helpers().empty(); }));
}

bool FullDeviceClockTest::traced(const std::string& line) const {
  const auto lines = trace();
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

std::size_t FullDeviceClockTest::trace_index(const std::string& line) const {
  const auto lines = trace();
  // A missing line gives the trace's size, past any real index.
  return static_cast<std::size_t>(std::find(lines.begin(), lines.end(), line) - lines.begin());
}

// The first script id not in known, or empty if there is none; the order is the directory's.
std::string FullDeviceClockTest::started_besides(const std::vector<std::string>& known) const {
  for (const auto& id : scripts())
    if (std::find(known.begin(), known.end(), id) == known.end()) return id;
  return {};
}

// Builds the callback for connect_on_clock's first wait: it checks no new helper started beside
// the old one, removes the stall file so the old helper can go on, and waits for its done marker.
std::function<void()> FullDeviceClockTest::expect_wait_for(const std::string& old, std::size_t started,
                                                           const fs::path& stall) {
  return [this, old, started, stall] {
    EXPECT_EQ(scripts().size(), started) << "a new helper started beside one that may still be alive";
    fs::remove(stall);
    EXPECT_TRUE(test::eventually([&] { return present(marker("done", old)); })) << "the old helper never finished";
  };
}

bool FullDeviceClockTest::ended_before_started(const std::string& before, const std::string& after) const {
  return test::ended_before_started(trace(), before, after);
}

std::chrono::system_clock::time_point FullDeviceClockTest::calendar_now() const {
  // Without the manual clock, the system time.
  return clock ? clock->calendar_now() : std::chrono::system_clock::now();
}

// Sets the heartbeat marker's modification time to from_now past the test's calendar time,
// converted from the system clock to the file clock.
void FullDeviceClockTest::date_heartbeat(const std::string& id, std::chrono::seconds from_now) const {
  fs::last_write_time(marker("heartbeat", id), std::chrono::time_point_cast<fs::file_time_type::duration>(
                                                   fs::file_time_type::clock::from_sys(calendar_now() + from_now)));
}

// The connect runs on its own thread; once reached holds, it is withdrawn by a disconnect or by
// the client exiting, and the connect's own result is returned.
Status FullDeviceTest::connect_withdrawn(Withdrawal how, const std::function<bool()>& reached) {
  auto connecting =
      std::async(std::launch::async, [&] { return client->runtime().block_on(connection_connect(app())); });
  EXPECT_TRUE(test::eventually(reached)) << "the connect never got that far";
  if (how == Withdrawal::Disconnect) {
    EXPECT_TRUE(client->runtime().block_on(connection_disconnect(app())).ok());
  } else {
    client->exit();
  }
  return connecting.get();
}

}  // namespace velmora

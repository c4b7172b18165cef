#pragma once
#include <boost/asio/thread_pool.hpp>
#include <filesystem>
#include <functional>
#include <future>
#include <string>
#include <vector>

#include "connect_fixture.hpp"
#include "connection/full_device/full_device_setup.hpp"
#include "runtime/manual_timers.hpp"

namespace velmora {

// A client whose full device mode runs through the stand-ins: the elevation program beside the
// stand-in core, wintun.dll in the resource folder's binaries folder, the helper's folder under the
// test's home (through ProgramFiles, as the helper reads it), the warm-up against the fake panel.
class FullDeviceTest : public ConnectTest {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Starts the client; `tune` may shorten full device mode's waits, `tune_core` the keep-alive ones.
  void start_full_device_client(std::function<void(full_device::FullDeviceSetup&)> tune = {},
                                std::function<void(CoreSetup&)> tune_core = {});
  // Signs in with one route to the fake VPN server and turns full device mode on.
  void sign_in_full_device(bool kill_switch = false, const std::string& host = "127.0.0.1");

  std::filesystem::path helper_folder() const { return home.path() / "programs" / "velmora-helper"; }
  std::filesystem::path marker(const std::string& kind, const std::string& id) const {
    return helper_folder() / (kind + "-" + id);
  }
  std::filesystem::path stop_file(const std::string& id) const { return runtime_folder() / ("tun-stop-" + id); }
  // Whether a marker or stop file is there now (a helper may remove it meanwhile).
  static bool present(const std::filesystem::path& path) {
    std::error_code ec;
    return std::filesystem::exists(path, ec);
  }
  // The id in the helper's session file; empty without one.
  std::string session_file_id() const;
  // The session ids of the scripts the elevation stand-in was given, in no order.
  std::vector<std::string> scripts() const;
  // The lines of trace.log, without their time stamps.
  std::vector<std::string> trace() const;
  // Helper stand-ins started for this test's home that still run.
  std::vector<pid_t> running_helpers() const;
  // The fault knobs of the elevation and helper stand-ins.
  void helper_control(const json& knobs);

  // How a test takes back a connect that is still on its way.
  enum class Withdrawal { Disconnect, Quit };
  // Starts a connect on a thread of its own, waits until `reached` holds, takes the connect back by
  // `how` and returns what the connect answered. A wait that ends without `reached` fails the test,
  // and the connect is taken back all the same so that it cannot hang the test.
  Status connect_withdrawn(Withdrawal how, const std::function<bool()>& reached);

  std::uint16_t route = 0;
};

// A task on a thread of its own that waits on a clock only the test moves. However the test ends (a
// failed ASSERT returns at once), the clock is moved on until the task has ended: a wait on that clock
// never outlives the test, and never holds it up until the ctest limit.
class ClockedTask {
 public:
  ClockedTask(runtime::ManualTimers& clock, std::function<void()> task);
  ~ClockedTask();
  ClockedTask(const ClockedTask&) = delete;
  ClockedTask& operator=(const ClockedTask&) = delete;

  bool ended() const;
  // Moves the clock on, an hour at a time, until the task has ended.
  void finish();

 private:
  runtime::ManualTimers& clock_;
  std::future<void> running_;
};

// Full device mode on a clock only the test moves: its marker polls, its waits and the markers' ages.
class FullDeviceClockTest : public FullDeviceTest {
 protected:
  static constexpr std::chrono::milliseconds kPoll{150};

  // The client's exit waits for its helper on the clock: the clock is moved on until it has ended.
  void TearDown() override;

  // The health monitor looks once an hour unless `tune_core` says otherwise.
  void start_on_clock(std::function<void(CoreSetup&)> tune_core = {});

  // Runs `task` on a thread of its own and moves the clock on, a marker poll at a time, whenever
  // something sleeps on it (and `due` holds), until the task ends or the clock has moved `cap`; how far
  // it moved. A task still running then fails the test and is let run out, so that the test ends.
  std::chrono::milliseconds run_on_clock(const std::function<void()>& task, std::chrono::milliseconds cap,
                                         const std::function<bool()>& due = {});

  // Connects on the clock. The clock moves only while no new helper has started (the start may wait for
  // an earlier one) or once the new one's ready marker is there: a clock moved on blindly would run the
  // ready wait out while the helper is still starting. `at_first_wait` runs once, when the connect
  // first waits on the clock, before the clock has moved.
  void connect_on_clock(std::function<void()> at_first_wait = {});
  // How far the last connect_on_clock moved the clock before its helper started (its script given to
  // the elevation), waiting for earlier helpers to end.
  std::chrono::milliseconds before_start{0};

  std::size_t ready_markers() const;
  void kill_helpers();
  // Whether trace.log holds the line (without its time stamp), and where: lines in the order written.
  bool traced(const std::string& line) const;
  std::size_t trace_index(const std::string& line) const;
  // The session ids of the helpers started so far but `known`.
  std::string started_besides(const std::vector<std::string>& known) const;
  // At the connect's first wait: no helper has started since `started` helpers, and `old` stands in a
  // silent start (the stall file there); the stall then ends, and `old` is seen to finish.
  std::function<void()> expect_wait_for(const std::string& old, std::size_t started,
                                        const std::filesystem::path& stall);
  // The helper `before` had finished (its last trace line) before `after` started (its first).
  bool ended_before_started(const std::string& before, const std::string& after) const;
  // Dates the helper's heartbeat `from_now` away from the clock's calendar (the system's before the
  // client runs on the clock).
  void date_heartbeat(const std::string& id, std::chrono::seconds from_now) const;
  std::chrono::system_clock::time_point calendar_now() const;

  boost::asio::thread_pool clock_pool{1};
  std::shared_ptr<runtime::ManualTimers> clock;
};

}  // namespace velmora

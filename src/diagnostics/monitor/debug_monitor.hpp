#pragma once
#include <atomic>
#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <memory>

#include "diagnostics/monitor/trace_follower.hpp"
#include "diagnostics/monitor/traffic_meter.hpp"
#include "log/debug_state.hpp"
#include "net/http_client.hpp"

namespace velmora {

class AppHandle;
class CoreManager;

// What one tick sees of the connection, copied under the session slot.
struct MonitorLook {
  std::uint64_t generation = 0;  // 0: no session
  bool running = false;          // our own core runs and is not being replaced
  bool trace = false;            // a full-device helper session writes its trace
};

// The live figures of troubleshooting mode. Outside troubleshooting mode a tick does nothing but
// read the preferences: no lock, no file, no request, no event.
class DebugMonitor {
 public:
  DebugMonitor(const AppHandle& app, std::shared_ptr<CoreManager> manager, std::shared_ptr<DebugState> debug);

  // One tick's work after its one-second sleep.
  boost::asio::awaitable<void> tick();
  // Whether troubleshooting mode is on; off, the helper's trace is forgotten.
  bool troubleshooting();
  // The same with the connection as given, for a caller that has already looked.
  boost::asio::awaitable<void> tick(MonitorLook look);

 private:
  boost::asio::awaitable<MonitorLook> look_at_session();
  boost::asio::awaitable<void> work(MonitorLook look);
  void follow_trace();
  boost::asio::awaitable<void> read_metrics(Figures& figures);
  boost::asio::awaitable<void> probe_latency(Figures& figures);

  const AppHandle& app_;
  std::shared_ptr<CoreManager> manager_;
  std::shared_ptr<DebugState> debug_;
  net::HttpClient client_;
  std::uint64_t tick_ = 0;
  std::uint64_t last_generation_ = 0;
  TraceFollower trace_;
  TrafficMeter meter_;
};

// Whether the monitor's task runs (at most one per client), and the monitor it ticks. The monitor
// outlives each run of the task: switched off and on while connected, the figures go on from where
// they were. Only the running task touches it.
struct DebugMonitorTask {
  std::atomic<bool> running{false};
  std::unique_ptr<DebugMonitor> monitor;
};

// Starts the monitor's task when troubleshooting mode is on and no task runs: at setup, and when the
// mode is switched on. The task ticks every second and ends once the mode is off, so a client left
// alone outside troubleshooting mode is not woken every second for nothing; the monitor it ticked is
// kept for the next run.
void start_debug_monitor(const AppHandle& app);

}  // namespace velmora

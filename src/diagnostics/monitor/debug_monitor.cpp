/*
 * Gathers troubleshooting-mode figures once a second. run_debug_monitor sleeps and ticks while the
 * mode is on. Each tick copies a MonitorLook from the session slot and resets the figures on a new
 * session generation. It then reads the core's byte counters and memory from its local metrics
 * endpoint into the TrafficMeter, probes latency through the tunnel every fifth tick, and emits
 * the figures as velmora:debug-figures. start_debug_monitor and the running flag keep at most one
 * such task alive.
 */
#include "diagnostics/monitor/debug_monitor.hpp"

#include <chrono>
#include <string>

#include "connection/full_device/full_device_mode.hpp"
#include "connection/core_manager.hpp"
#include "connection/services.hpp"
#include "connection/xray_outputs.hpp"
#include "diagnostics/monitor/clock_offset.hpp"
#include "runtime/app_handle.hpp"
#include "runtime/runtime.hpp"
#include "runtime/service.hpp"
#include "settings/current_settings.hpp"

namespace velmora {
namespace asio = boost::asio;

namespace {

// Ticks are one second apart, while a metrics request gets two seconds to connect and two to
// finish.
constexpr auto kTick = std::chrono::seconds(1);
constexpr auto kMetricsLimit = std::chrono::seconds(2);
constexpr auto kLatencyLimit = std::chrono::seconds(5);
constexpr std::size_t kMetricsBodyCap = 4 * 1024 * 1024;
constexpr std::size_t kProbeBodyCap = 64 * 1024;

// Built for this one purpose: no proxy (the system proxy points at the core whose figures these
// are), no User-Agent.
net::HttpClientOptions monitor_client_options() {
  net::HttpClientOptions options;
  options.connect_timeout = kMetricsLimit;
  options.request_timeout = kMetricsLimit;
  options.max_body = kMetricsBodyCap;
  return options;
}

}  // namespace

DebugMonitor::DebugMonitor(const AppHandle& app, std::shared_ptr<CoreManager> manager,
                           std::shared_ptr<DebugState> debug)
    : app_(app),
      manager_(std::move(manager)),
      debug_(std::move(debug)),
      client_(app.runtime().executor(), monitor_client_options()) {}

// Reads the settings on every call, so the task notices the mode going off at its next loop;
// forgetting the trace place makes a later switch-on start from the file's last 4096 bytes instead
// of replaying everything written in between.
bool DebugMonitor::troubleshooting() {
  if (current_settings(app_).debug) return true;
  trace_.forget();
  return false;
}

asio::awaitable<void> DebugMonitor::tick() {
  // The counter advances before the mode check, so the every-second and every-fifth tick schedules
  // in work keep counting either way.
  ++tick_;
  if (!troubleshooting()) co_return;
  co_await work(co_await look_at_session());
}

asio::awaitable<void> DebugMonitor::tick(MonitorLook look) {
  ++tick_;
  if (!troubleshooting()) co_return;
  co_await work(look);
}

asio::awaitable<MonitorLook> DebugMonitor::look_at_session() {
  MonitorLook look;
  // The slot is held only while these three values are copied; with no session, generation stays 0
  // and running stays false.
  auto slot = co_await manager_->session.lock();
  if (const std::optional<Session>& session = *slot) {
    look.generation = session->generation;
    look.running = session->process.has_value() && !session->reconnecting;
    look.trace = session->full_device.has_value();
  }
  co_return look;
}

asio::awaitable<void> DebugMonitor::work(MonitorLook look) {
  if (look.trace && tick_ % 2 == 0) follow_trace();
  // Compared before the running check, so a session that ends (generation 0) or is replaced clears
  // the figures and the meter even on a tick that then measures nothing.
  if (look.generation != last_generation_) {
    last_generation_ = look.generation;
    meter_.restart();
    debug_->set_figures(Figures{});
  }
  if (!look.running) co_return;
  // Starts from the stored figures, so a failed metrics read, or a tick without a probe, keeps the
  // last values.
  Figures working = debug_->figures();
  co_await read_metrics(working);
  if (tick_ % 5 == 0) co_await probe_latency(working);
  debug_->set_figures(working);
  app_.emit("velmora:debug-figures", dump_compact(working.to_json()));
}

void DebugMonitor::follow_trace() {
  const std::filesystem::path& folder = services(app_).full_device_mode->helper_folder();
  for (auto& entry : trace_.pass(folder / "trace.log", unix_millis_now())) debug_push(app_, std::move(entry));
}

asio::awaitable<void> DebugMonitor::read_metrics(Figures& figures) {
  net::HttpRequest request;
  request.url = "http://127.0.0.1:" + std::to_string(manager_->ports().metrics) + "/debug/vars";
  auto reply = co_await client_.send(std::move(request));
  if (!reply) co_return;
  auto document = parse_xray_metrics(reply->body);
  if (!document) co_return;
  meter_.read(xray_stat(*document, "downlink"), xray_stat(*document, "uplink"), app_.runtime().timers().now(), figures);
  figures.xray_mem = xray_memory(*document);
}

asio::awaitable<void> DebugMonitor::probe_latency(Figures& figures) {
  net::HttpRequest request;
  request.url = manager_->endpoints().connectivity_url;
  request.timeout = std::chrono::duration_cast<std::chrono::milliseconds>(kLatencyLimit);
  request.max_body = kProbeBodyCap;
  const auto start = std::chrono::steady_clock::now();
  auto reply = co_await manager_->tunnel_client().send(std::move(request));
  // A reply cut short after its head still proves the round trip.
  if (!reply && reply.error().status == 0) co_return;
  const auto elapsed =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
  const auto ms = static_cast<std::uint32_t>(elapsed);
  figures.latency_ms = ms;
  manager_->latency.set(ms);
  if (!reply) co_return;
  // The clock offset needs a complete reply; a reply cut short still set the latency above.
  if (auto offset = clock_offset_from_date(*reply)) figures.clock_offset_s = offset;
}

namespace {

asio::awaitable<void> run_debug_monitor(const AppHandle& app, std::shared_ptr<DebugMonitorTask> task,
                                        std::shared_ptr<CoreManager> manager, std::shared_ptr<DebugState> debug) {
  if (!task->monitor) task->monitor = std::make_unique<DebugMonitor>(app, std::move(manager), std::move(debug));
  DebugMonitor& monitor = *task->monitor;
  runtime::Timers& timers = app.runtime().timers();
  for (;;) {
    while (monitor.troubleshooting()) {
      co_await timers.sleep(kTick);
      co_await monitor.tick();
    }
    // Switched on again between the last look and the flag going down: nobody else started a task.
    // The monitor is not touched here: once the flag is down, a new task may own it.
    task->running.store(false);
    // When the mode is still on and exchange finds the flag down, this task takes the flag back
    // and loops; when the mode is off, or another start took the flag first, this task ends.
    if (!current_settings(app).debug || task->running.exchange(true)) co_return;
  }
}

}  // namespace

void start_debug_monitor(const AppHandle& app) {
  auto task = service<DebugMonitorTask>(app);
  const Services& shared = services(app);
  // exchange(true) claims the flag atomically, so two starts at once spawn only one task.
  if (!shared.settings->get().debug || task->running.exchange(true)) return;
  app.runtime().spawn(run_debug_monitor(app, std::move(task), shared.manager, shared.debug));
}

}  // namespace velmora

/*
 * Holds the one connection's shared state and its mutators. The constructor puts the session slot,
 * both HTTP clients and both locks on one executor. The direct and tunnel clients share panel
 * limits and the CA file; only the tunnel client goes through the local app proxy. Log text is
 * split into lines, each sent to the UI, kept in a 64-line ring and classified for the
 * troubleshooting log. set_status is the single path for status changes and resets the per-session
 * samples where a new session begins.
 */
#include "connection/core_manager.hpp"

#include "account/panel_client.hpp"
#include "connection/output_lines.hpp"
#include "log/debug_state.hpp"
#include "runtime/app_handle.hpp"

namespace velmora {
namespace {

net::HttpClientOptions direct_options(const CoreSetup& setup) {
  net::HttpClientOptions options = account::http_client_builder(setup.panel_limits);
  options.ca_file = setup.ca_file;
  return options;
}

// This is built from the direct options, so the only difference between the two clients is the
// proxy URL.
net::HttpClientOptions tunnel_options(const CoreSetup& setup) {
  net::HttpClientOptions options = direct_options(setup);
  options.proxy = setup.ports.app_proxy_url();
  return options;
}

}  // namespace

CoreManager::CoreManager(boost::asio::any_io_executor executor, CoreSetup setup)
    : session(executor),
      panel(PanelAddress{std::move(setup.panel_url), std::move(setup.panel_ip)}),
      endpoints_(std::move(setup.endpoints)),
      runtime_dir_(std::move(setup.runtime_dir)),
      locations_(std::move(setup.locations)),
      ports_(setup.ports),
      timings_(setup.timings),
      keep_alive_(std::move(setup.keep_alive)),
      direct_client_(executor, direct_options(setup)),
      tunnel_client_(executor, tunnel_options(setup)),
      start_lock_(executor),
      owner_lock_(executor) {}

void RecentLines::push(std::string line) {
  std::lock_guard lock(mutex_);
  // Dropping the oldest line first keeps the ring at 64 lines at most.
  if (lines_.size() >= kRecentLinesCapacity) lines_.pop_front();
  lines_.push_back(std::move(line));
}

void RecentLines::clear() {
  std::lock_guard lock(mutex_);
  lines_.clear();
}

std::vector<std::string> RecentLines::snapshot() const {
  std::lock_guard lock(mutex_);
  return {lines_.begin(), lines_.end()};
}

void push_log(const AppHandle& app, RecentLines& ring, std::string_view text, LineClassifier classifier) {
  for (std::string_view line : log_lines(text)) {
    // Each line is sent as a JSON string, one event per line.
    app.emit("velmora:log", dump_compact(json(std::string(line))));
    ring.push(std::string(line));
    debug_push(app, classifier(line));
  }
}

void CoreManager::set_status(const AppHandle& app, CoreStatus status) {
  if (const auto* e = std::get_if<ErrorStatus>(&status)) log(app, "couldn't connect: " + e->message);
  // Connecting and Disconnected both start from a clean state, so a new session never shows the
  // previous one's latency or rail.
  if (std::holds_alternative<Disconnected>(status) || std::holds_alternative<Connecting>(status)) {
    latency.set(std::nullopt);
    hybrid_rail.set(HybridRail{});
  }
  // The observer runs and the event is sent under the status lock, so observers and events see the
  // statuses in the order they were stored.
  status_.with([&](StatusSlot& slot) {
    slot.status = std::move(status);
    if (slot.observer) slot.observer(slot.status);
    app.emit("velmora:status", dump_compact(status_to_json(slot.status)));
  });
}

CoreStatus CoreManager::status_snapshot() const {
  return status_.with([](const StatusSlot& slot) { return slot.status; });
}

void CoreManager::set_status_observer(std::function<void(const CoreStatus&)> observer) {
  status_.with([&](StatusSlot& slot) { slot.observer = std::move(observer); });
}

boost::asio::awaitable<runtime::AsyncMutex::Guard> CoreManager::lock_core_start() { return start_lock_.lock(); }

}  // namespace velmora

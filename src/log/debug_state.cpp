/*
 * Holds the troubleshooting state: JSON forms of checks and figures, a log ring with a fixed cap,
 * the list of checks and the latest figures. Each of the three stores has its own mutex, and each
 * reader returns a copy taken under that lock. debug_push is the way entries reach the ring: it
 * emits the entry to the windows first, then keeps it.
 */
#include "log/debug_state.hpp"

#include <cmath>

#include "settings/current_settings.hpp"

namespace velmora {

ordered_json Check::to_json() const {
  return ordered_json{{"id", id}, {"label", label}, {"state", state}, {"detail", detail}};
}

ordered_json Figures::to_json() const {
  // JSON has no NaN or infinity, so a rate that is not finite is written as null.
  auto rate = [](double v) { return std::isfinite(v) ? ordered_json(v) : ordered_json(nullptr); };
  auto opt = [](const auto& v) { return v ? ordered_json(*v) : ordered_json(nullptr); };
  return ordered_json{{"down_bps", rate(down_bps)},    {"up_bps", rate(up_bps)},
                      {"rx_total", rx_total},          {"tx_total", tx_total},
                      {"latency_ms", opt(latency_ms)}, {"clock_offset_s", opt(clock_offset_s)},
                      {"xray_mem", opt(xray_mem)}};
}

void DebugState::push(LogEntry entry) {
  std::lock_guard lock(ring_mutex_);
  // Once the ring holds kDebugRingCapacity entries, each new entry drops the oldest one, so the
  // ring never holds more than 2000.
  if (log_ring_.size() >= kDebugRingCapacity) log_ring_.pop_front();
  log_ring_.push_back(std::move(entry));
}

std::vector<LogEntry> DebugState::logs_snapshot() const {
  std::lock_guard lock(ring_mutex_);
  // Copies oldest first, so the caller reads the entries without holding the lock.
  return {log_ring_.begin(), log_ring_.end()};
}

std::vector<Check> DebugState::checks() const {
  std::lock_guard lock(checks_mutex_);
  return last_checks_;
}

void DebugState::clear_checks() {
  std::lock_guard lock(checks_mutex_);
  last_checks_.clear();
}

void DebugState::add_check(Check check) {
  std::lock_guard lock(checks_mutex_);
  last_checks_.push_back(std::move(check));
}

Figures DebugState::figures() const {
  std::lock_guard lock(figures_mutex_);
  return latest_figures_;
}

void DebugState::set_figures(Figures figures) {
  std::lock_guard lock(figures_mutex_);
  latest_figures_ = std::move(figures);
}

void debug_push(const AppHandle& app, LogEntry entry) {
  auto state = app.state<DebugState>();
  // With no DebugState registered, the entry is dropped and nothing is emitted.
  if (!state) return;
  // The event is built from the entry before it is moved into the ring.
  if (current_settings(app).debug) app.emit("velmora:debug-log", dump_compact(entry.to_json()));
  state->push(std::move(entry));
}

}  // namespace velmora

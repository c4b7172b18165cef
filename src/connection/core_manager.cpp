#include "connection/core_manager.hpp"

#include "diagnostics/log/debug_state.hpp"
#include "shell/app_handle.hpp"

namespace velmora {

void RecentLines::push(std::string line) {
  std::lock_guard lock(mutex_);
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
  while (!text.empty()) {
    std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
    const char* ws = " \t\r\n\v\f";
    std::size_t b = line.find_first_not_of(ws);
    if (b == std::string_view::npos) continue;
    line = line.substr(b, line.find_last_not_of(ws) - b + 1);
    app.emit("velmora:log", dump_compact(json(std::string(line))));
    ring.push(std::string(line));
    debug_push(app, classifier(line));
  }
}

void CoreManager::set_status(const AppHandle& app, CoreStatus status) {
  if (const auto* e = std::get_if<ErrorStatus>(&status)) log(app, "couldn't connect: " + e->message);
  if (std::holds_alternative<Disconnected>(status) || std::holds_alternative<Connecting>(status)) set_latency(std::nullopt);
  std::lock_guard lock(status_mutex_);
  status_ = status;
  if (status_observer_) status_observer_(status_);
  app.emit("velmora:status", dump_compact(status_to_json(status_)));
}

CoreStatus CoreManager::status_snapshot() const {
  std::lock_guard lock(status_mutex_);
  return status_;
}

void CoreManager::set_status_observer(std::function<void(const CoreStatus&)> observer) {
  std::lock_guard lock(status_mutex_);
  status_observer_ = std::move(observer);
}

std::string CoreManager::panel_url() const {
  std::lock_guard lock(panel_mutex_);
  return panel_url_;
}

std::optional<std::string> CoreManager::panel_ip() const {
  std::lock_guard lock(panel_mutex_);
  return panel_ip_;
}

void CoreManager::set_panel(std::string url, std::optional<std::string> ip) {
  std::lock_guard lock(panel_mutex_);
  panel_url_ = std::move(url);
  panel_ip_ = std::move(ip);
}

std::optional<std::uint32_t> CoreManager::latency() const {
  std::lock_guard lock(latency_mutex_);
  return latency_;
}

void CoreManager::set_latency(std::optional<std::uint32_t> ms) {
  std::lock_guard lock(latency_mutex_);
  latency_ = ms;
}

}  // namespace velmora

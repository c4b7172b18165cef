#pragma once
#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "connection/core_status.hpp"
#include "diagnostics/log/log_entry.hpp"

namespace velmora {

class AppHandle;

using LineClassifier = LogEntry (*)(std::string_view);

inline constexpr std::size_t kRecentLinesCapacity = 64;

// The 64 most recent log lines (app and Xray), oldest first.
class RecentLines {
 public:
  void push(std::string line);
  void clear();
  std::vector<std::string> snapshot() const;

 private:
  mutable std::mutex mutex_;
  std::deque<std::string> lines_;
};

// Logs the text's lines: each goes out as velmora:log, into the recent-lines ring and, classified,
// into the troubleshooting log. Never fails.
void push_log(const AppHandle& app, RecentLines& ring, std::string_view text, LineClassifier classifier);

// The one VPN connection the client can have: its status, its log, and (as the connection code
// lands) the session slot, clients and samples.
class CoreManager {
 public:
  CoreManager(std::string panel_url, std::optional<std::string> panel_ip)
      : panel_url_(std::move(panel_url)), panel_ip_(std::move(panel_ip)) {}

  std::string panel_url() const;
  std::optional<std::string> panel_ip() const;
  // The signed remote configuration may move the panel.
  void set_panel(std::string url, std::optional<std::string> ip);

  // The only writer of the status: logs an error, clears the samples where the Parts say so,
  // stores the status, tells the tray and sends velmora:status, in that order and under one lock so
  // that the last event sent always equals status_snapshot().
  void set_status(const AppHandle& app, CoreStatus status);
  CoreStatus status_snapshot() const;

  // Called with every stored status (the tray follows it). Set once during setup.
  void set_status_observer(std::function<void(const CoreStatus&)> observer);

  void log(const AppHandle& app, std::string_view text) { push_log(app, recent_lines, text, classify_app_line); }

  RecentLines recent_lines;

  std::optional<std::uint32_t> latency() const;
  void set_latency(std::optional<std::uint32_t> ms);

 private:
  mutable std::mutex status_mutex_;
  CoreStatus status_ = Disconnected{};
  std::function<void(const CoreStatus&)> status_observer_;
  mutable std::mutex panel_mutex_;
  std::string panel_url_;
  std::optional<std::string> panel_ip_;
  mutable std::mutex latency_mutex_;
  std::optional<std::uint32_t> latency_;
};

}  // namespace velmora

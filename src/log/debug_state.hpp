#pragma once
#include <atomic>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "log/log_entry.hpp"

namespace velmora {

class AppHandle;

// One troubleshooting check result.
struct Check {
  std::string id;
  std::string label;
  std::string state;  // "ok", "warn", "bad"
  std::string detail;
  ordered_json to_json() const;
};

// The live figures of troubleshooting mode.
struct Figures {
  double down_bps = 0;
  double up_bps = 0;
  std::uint64_t rx_total = 0;
  std::uint64_t tx_total = 0;
  std::optional<std::uint32_t> latency_ms;
  std::optional<std::int64_t> clock_offset_s;
  std::optional<std::uint64_t> xray_mem;
  ordered_json to_json() const;
};

inline constexpr std::size_t kDebugRingCapacity = 2000;

// The process-wide troubleshooting state: the log ring, the latest figures, the last checks and
// the reconnect count. Its three locks are independent of one another.
class DebugState {
 public:
  void push(LogEntry entry);
  std::vector<LogEntry> logs_snapshot() const;

  std::vector<Check> checks() const;
  void clear_checks();
  void add_check(Check check);

  Figures figures() const;
  void set_figures(Figures figures);

  std::atomic<std::uint32_t> reconnect_count{0};

 private:
  mutable std::mutex checks_mutex_;
  std::vector<Check> last_checks_;
  mutable std::mutex figures_mutex_;
  Figures latest_figures_;
  mutable std::mutex ring_mutex_;
  std::deque<LogEntry> log_ring_;
};

// Keeps the entry in the ring and, in troubleshooting mode, sends it to the windows.
void debug_push(const AppHandle& app, LogEntry entry);

// The last network test's report text.
struct LastNetworkTest {
  mutable std::mutex mutex;
  std::optional<std::string> report_text;
};

}  // namespace velmora

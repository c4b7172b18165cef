#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "util/strict_json.hpp"

namespace velmora {

// One troubleshooting log entry.
struct LogEntry {
  std::uint64_t at = 0;    // Unix milliseconds when the line was classified
  std::string_view src;    // "app", "xray", "session"
  std::string_view level;  // "info", "warn", "error", "debug"
  std::string msg;

  ordered_json to_json() const;
  bool operator==(const LogEntry&) const = default;
};

std::uint64_t unix_millis_now();

// The client's own lines: "warn" when the line mentions a loss or failure, else "info".
LogEntry classify_app_line(std::string_view line);
// Lines the Xray core prints: its level word decides; the core's own time stamp is dropped.
LogEntry classify_xray_line(std::string_view line);

}  // namespace velmora

#pragma once
#include <string>
#include <vector>

#include "diagnostics/support/diagnostics_record.hpp"
#include "log/log_entry.hpp"

namespace velmora {

inline constexpr std::size_t kReportLogLines = 400;

// The support report before redaction: the header of facts, the last checks and the newest 400 log
// entries, each line ended by a line feed.
std::string support_report_text(const DiagnosticsSnapshot& facts, const std::vector<LogEntry>& log);

// "HH:MM:SS.mmmZ", the UTC time of day of a Unix millisecond.
std::string report_time_of_day(std::uint64_t at_ms);

}  // namespace velmora

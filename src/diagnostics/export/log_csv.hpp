#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "diagnostics/redaction/redactor.hpp"
#include "log/log_entry.hpp"
#include "util/result.hpp"

namespace velmora {

// "YYYY-MM-DDTHH:MM:SS.mmmZ" of Unix milliseconds (proleptic Gregorian calendar, UTC).
std::string csv_time(std::uint64_t at_ms);

// The log as CSV, header first, lines ended by a line feed. Each message is redacted before it is
// quoted (a secret with a quote in it is still found), and one a spreadsheet would run as a formula
// gets a leading apostrophe.
std::string log_csv(const std::vector<LogEntry>& entries, const Redactor& redactor);

// The given stamp when it is 15 characters of digits and hyphens, else "YYYYMMDD-HHMMSS" of now (UTC).
std::string export_stamp(const std::optional<std::string>& given, std::uint64_t now_ms);

// Writes the CSV into `folder` as "velmora-log-<stamp>.csv" (created when missing), atomically; an
// earlier export with the same stamp is replaced. Returns the path; Io when the file cannot be written.
Result<std::filesystem::path> write_log_export(const std::filesystem::path& folder, const std::string& stamp,
                                               const std::string& csv);

}  // namespace velmora

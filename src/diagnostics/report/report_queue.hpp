#pragma once
#include <atomic>
#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "diagnostics/report/report_upload.hpp"

namespace velmora {

// Reports that could not be sent wait as files "<ms>-<counter>.txt" in this folder of the application
// data folder and are sent at the next start, for at most seven days.
inline constexpr const char* kPendingReportsFolder = "pending-reports";
inline constexpr std::uint64_t kPendingReportMaxAgeMs = 604'800'000;
// At most this many reports and this many bytes wait; a report beyond them is not kept.
inline constexpr std::size_t kMaxQueuedReports = 50;
inline constexpr std::uint64_t kMaxQueueBytes = std::uint64_t{8} << 20;
// No report of this client was ever queued before this moment (2024-01-01): a stamp below it comes
// from a clock that was wrong, and such a report is never dropped as stale.
inline constexpr std::uint64_t kEarliestTrustedClockMs = 1'704'067'200'000;

// Numbers the files queued by this process: two reports of the same millisecond get different names.
inline std::atomic<std::uint32_t> report_counter{0};

struct PendingReport {
  std::string name;
  std::uint64_t stamp = 0;  // Unix milliseconds, from the name
  std::filesystem::path path;
  bool operator==(const PendingReport&) const = default;
};

// The stamp of a file name of the queue, "<decimal>[-<anything>].txt" (the decimal may start with "+");
// none for any other name.
std::optional<std::uint64_t> pending_report_stamp(std::string_view name);

// The entries of the folder named like queued reports: "<decimal>[-<anything>].txt". Only regular
// files count: a link or anything else is never read, sent or deleted.
std::vector<PendingReport> pending_report_files(const std::filesystem::path& folder);

// Writes the text as a new file of the queue (never over another), owner-only. False when it could
// not be kept: the folder cannot be made, the queue is full or the disk is; nothing is left behind.
bool queue_report(const std::filesystem::path& app_data, std::string_view text, std::uint64_t now_ms);

// Sends the queued reports, oldest first, marked as sent later: a report the service accepted or
// refused is deleted, one it asked to keep stays, and the first upload without an answer ends the
// run. Reports older than seven days by a trusted clock are deleted unsent; unreadable ones too.
boost::asio::awaitable<void> flush_pending_reports(std::filesystem::path app_data, ReportTarget target,
                                                   std::uint64_t now_ms);

}  // namespace velmora

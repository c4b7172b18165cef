#include "diagnostics/report/report_queue.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>

#include "util/own_file.hpp"
#include "util/unicode_text.hpp"
#include "util/write_all.hpp"

namespace velmora {
namespace fs = std::filesystem;

namespace {

// An optional "+" and decimal digits only, without overflow.
std::optional<std::uint64_t> parse_stamp(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty() || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::string file_name(std::uint64_t now_ms, std::uint32_t counter) {
  char name[64];
  std::snprintf(name, sizeof name, "%013llu-%06u.txt", static_cast<unsigned long long>(now_ms), counter);
  return name;
}

// A clock that read before 2024 at the flush makes every trusted stamp lie in the future, so only the
// stamp needs the check.
// The queue folder itself must not be a link: what is written or read there would land elsewhere.
bool is_linked(const fs::path& folder) {
  std::error_code ec;
  return fs::is_symlink(fs::symlink_status(folder, ec));
}

bool is_stale(std::uint64_t stamp, std::uint64_t now_ms) {
  return stamp >= kEarliestTrustedClockMs && stamp < now_ms && now_ms - stamp > kPendingReportMaxAgeMs;
}

}  // namespace

std::optional<std::uint64_t> pending_report_stamp(std::string_view name) {
  if (name.size() <= 4 || !name.ends_with(".txt")) return std::nullopt;
  const std::string_view base = name.substr(0, name.size() - 4);
  return parse_stamp(base.substr(0, base.find('-')));
}

std::vector<PendingReport> pending_report_files(const fs::path& folder) {
  std::vector<PendingReport> found;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return found;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const fs::directory_entry& entry = *it;
    std::error_code type_ec;
    if (!entry.is_regular_file(type_ec) || entry.is_symlink(type_ec)) continue;
    const std::string name = utf8_lossy(entry.path().filename().native());
    const auto stamp = pending_report_stamp(name);
    if (!stamp) continue;
    found.push_back({name, *stamp, entry.path()});
  }
  return found;
}

bool queue_report(const fs::path& app_data, std::string_view text, std::uint64_t now_ms) {
  const fs::path folder = app_data / kPendingReportsFolder;
  std::error_code ec;
  if (is_linked(folder)) return false;
  fs::create_directories(folder, ec);
  if (ec) return false;
  ::chmod(folder.c_str(), 0700);

  const std::vector<PendingReport> queued = pending_report_files(folder);
  std::uint64_t bytes = text.size();
  for (const auto& report : queued) {
    // A file larger than any report is never sent; the next flush sets it aside.
    const std::uintmax_t size = fs::file_size(report.path, ec);
    if (!ec && size <= kMaxReportBytes) bytes += size;
  }
  if (queued.size() >= kMaxQueuedReports || bytes > kMaxQueueBytes) return false;

  // A name already taken (a file left by a process whose counter had the same value) is never
  // overwritten: the next number is tried.
  for (int attempt = 0; attempt < 1000; ++attempt) {
    const fs::path path = folder / file_name(now_ms, report_counter.fetch_add(1));
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0 && errno == EEXIST) continue;
    if (fd < 0) return false;
    const bool written = write_all(fd, text) && ::fsync(fd) == 0;
    const bool closed = ::close(fd) == 0;
    if (written && closed) return true;
    ::unlink(path.c_str());
    return false;
  }
  return false;
}

boost::asio::awaitable<void> flush_pending_reports(fs::path app_data, ReportTarget target, std::uint64_t now_ms) {
  const fs::path folder = app_data / kPendingReportsFolder;
  if (is_linked(folder)) co_return;
  std::vector<PendingReport> reports = pending_report_files(folder);
  std::erase_if(reports, [now_ms](const PendingReport& report) {
    if (!is_stale(report.stamp, now_ms)) return false;
    std::error_code ec;
    fs::remove(report.path, ec);
    return true;
  });
  std::sort(reports.begin(), reports.end(), [](const PendingReport& a, const PendingReport& b) {
    return std::tie(a.stamp, a.name, a.path) < std::tie(b.stamp, b.name, b.path);
  });
  for (const PendingReport& report : reports) {
    auto text = read_own_file(report.path, kMaxReportBytes);
    std::error_code ec;
    if (!text) {
      // A file that vanished or is no longer a plain file is not ours to delete; one that cannot be
      // read is. One larger than any report is kept for inspection under another name, out of the
      // queue, where it would stay for good, taking a place of the queue: when it cannot be moved it
      // is deleted.
      if (text.error().kind == OwnFileError::Kind::Unreadable) fs::remove(report.path, ec);
      if (text.error().kind == OwnFileError::Kind::TooLarge && !set_aside(report.path)) fs::remove(report.path, ec);
      continue;
    }
    if (!is_valid_utf8(*text)) {
      fs::remove(report.path, ec);
      continue;
    }
    const ReportOutcome outcome = co_await post_report(target, std::move(*text), true);
    if (outcome == ReportOutcome::Stop) co_return;
    if (outcome != ReportOutcome::Keep) fs::remove(report.path, ec);
  }
}

}  // namespace velmora

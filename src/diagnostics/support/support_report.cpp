/*
 * Builds the plain-text support report: first the app, status, location, route and mode facts of
 * the snapshot, then the checks, then the newest log lines stamped with their UTC time of day.
 * Each piece is joined as it stands and ends in a newline.
 */
#include "diagnostics/support/support_report.hpp"

#include <cstdio>

namespace velmora {
namespace {

// Pads to `width` with spaces but never cuts a longer text, so a long source or level only shifts
// the message to the right.
std::string padded(std::string_view text, std::size_t width) {
  std::string out(text);
  if (out.size() < width) out.append(width - out.size(), ' ');
  return out;
}

std::string account_text(const std::optional<account::Account>& account) {
  // A missing data_limit is written as "unlimited"; status "active", 5 used and a limit of 10
  // gives "active, 5 used of 10".
  if (!account) return "not loaded";
  return account->status + ", " + std::to_string(account->used_traffic) + " used of " +
         (account->data_limit ? std::to_string(*account->data_limit) : std::string("unlimited"));
}

// Ill-formed UTF-8 in a status text is replaced, so the dump cannot fail.
std::string status_text(const CoreStatus& status) { return dump_compact(status_to_json(status)); }

}  // namespace

// Splits Unix milliseconds into the hour, minute, second and millisecond of the UTC day; 90061001
// gives "01:01:01.001Z", 13 characters that fit the 16-byte buffer.
std::string report_time_of_day(std::uint64_t at) {
  char text[16];
  std::snprintf(text, sizeof text, "%02u:%02u:%02u.%03uZ", static_cast<unsigned>((at / 3600000) % 24),
                static_cast<unsigned>((at / 60000) % 60), static_cast<unsigned>((at / 1000) % 60),
                static_cast<unsigned>(at % 1000));
  return text;
}

std::string support_report_text(const DiagnosticsSnapshot& s, const std::vector<LogEntry>& log) {
  std::string out;
  out.reserve(128);
  auto line = [&out](std::string_view text) {
    out += text;
    out += '\n';
  };
  auto on_off = [](bool v) { return v ? "on" : "off"; };
  line("velmora support report");
  line("app " + s.version + " on " + s.os + " (" + s.arch + ")");
  line("status: " + status_text(s.status));
  line("location: " + s.server + "  server: " + s.address);
  line("route: " + s.route + "  disguised as: " + s.disguise);
  line(std::string("mode: ") + (s.full_device ? "full device" : "normal") + ", " + s.route_mode +
       " mode, kill switch " + on_off(s.kill_switch) + ", ad blocking " + on_off(s.block_ads));
  line("reconnects this run: " + std::to_string(s.reconnects));
  line("full device session: " + s.session.value_or("none"));
  line("panel: " + s.panel);
  line("xray: " + s.xray.value_or("?"));
  line("account: " + account_text(s.account));
  line("");
  line("checks");
  if (s.checks.empty()) line("  (not run)");
  for (const auto& check : s.checks) line("  [" + check.state + "] " + check.label + ": " + check.detail);
  line("");
  line("log (UTC)");
  // Only the last kReportLogLines entries are written, oldest first; with fewer entries all of
  // them are written, and the subtraction cannot underflow.
  const std::size_t first = log.size() > kReportLogLines ? log.size() - kReportLogLines : 0;
  for (std::size_t i = first; i < log.size(); ++i) {
    const LogEntry& entry = log[i];
    line(report_time_of_day(entry.at) + " " + padded(entry.src, 7) + " " + padded(entry.level, 5) + " " + entry.msg);
  }
  return out;
}

}  // namespace velmora

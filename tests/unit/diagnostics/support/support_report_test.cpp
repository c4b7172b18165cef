/*
 * Tests support_report_text, which renders a DiagnosticsSnapshot and a list of log entries into a
 * fixed sequence of lines ending in a newline, and report_time_of_day, which formats a millisecond
 * count as a UTC time of day.
 */
#include "diagnostics/support/support_report.hpp"

#include <gtest/gtest.h>

#include <sstream>

namespace velmora {
namespace {

// getline drops the last newline, so there is no trailing empty element; the ending newline is
// asserted separately.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// The fields every report prints; everything else stays at its default.
DiagnosticsSnapshot facts() {
  DiagnosticsSnapshot s;
  s.version = "0.2.8";
  s.os = "linux";
  s.arch = "x86_64";
  s.route_mode = "Stealth";
  s.route_via = "Auto";
  s.panel = "https://panel.example/";
  return s;
}

// Empty fields keep their labels, which leaves gaps such as "location:   server: ". Defaults read
// disconnected, normal mode, switches off, no session, "?" for xray, "not loaded" and "(not run)".
// Sixteen lines in all.
TEST(SupportReport, WithoutSessionChecksOrAccount) {
  const std::string text = support_report_text(facts(), {});
  ASSERT_EQ(text.back(), '\n');
  EXPECT_EQ(lines_of(text), (std::vector<std::string>{
                                "velmora support report",
                                "app 0.2.8 on linux (x86_64)",
                                R"(status: {"state":"disconnected"})",
                                "location:   server: ",
                                "route:   disguised as: ",
                                "mode: normal, Stealth mode, kill switch off, ad blocking off",
                                "reconnects this run: 0",
                                "full device session: none",
                                "panel: https://panel.example/",
                                "xray: ?",
                                "account: not loaded",
                                "",
                                "checks",
                                "  (not run)",
                                "",
                                "log (UTC)",
                            }));
}

TEST(SupportReport, SessionAccountChecksAndLogLines) {
  DiagnosticsSnapshot s = facts();
  s.server = "Amsterdam";
  s.address = "203.0.113.5";
  s.route = "Vision, port 443";
  s.disguise = "www.example.com";
  s.full_device = true;
  s.kill_switch = true;
  s.block_ads = true;
  s.reconnects = 3;
  s.session = "running, last heard from 2 s ago";
  s.xray = "26.1.31";
  s.account = account::Account{"u", "active", 1234, std::nullopt, nullptr};
  s.checks = {{"dns", "DNS", "ok", "this computer can look up site names"}, {"clock", "Clock", "warn", "x"}};
  // 45,296,789 ms = 12 h (43,200,000) + 34 min (2,040,000) + 56 s + 789 ms, which prints as
  // 12:34:56.789Z.
  const std::vector<LogEntry> log = {
      {45296789, "session", "warn", "seven"}, {0, "app", "info", " spaced "}, {1, "xray", "debug", "long level"}};
  const auto lines = lines_of(support_report_text(s, log));
  // Sixteen base lines, with two checks in place of "(not run)" and three log lines: 16 − 1 + 2 +
  // 3 = 20.
  ASSERT_EQ(lines.size(), 20u);
  EXPECT_EQ(lines[3], "location: Amsterdam  server: 203.0.113.5");
  EXPECT_EQ(lines[4], "route: Vision, port 443  disguised as: www.example.com");
  EXPECT_EQ(lines[5], "mode: full device, Stealth mode, kill switch on, ad blocking on");
  EXPECT_EQ(lines[6], "reconnects this run: 3");
  EXPECT_EQ(lines[7], "full device session: running, last heard from 2 s ago");
  EXPECT_EQ(lines[9], "xray: 26.1.31");
  EXPECT_EQ(lines[10], "account: active, 1234 used of unlimited");
  EXPECT_EQ(lines[13], "  [ok] DNS: this computer can look up site names");
  EXPECT_EQ(lines[14], "  [warn] Clock: x");
  // Sources are padded to 7 columns and levels to 5, each followed by one space. The message is
  // kept as it is, leading and trailing spaces included.
  EXPECT_EQ(lines[17], "12:34:56.789Z session warn  seven");
  EXPECT_EQ(lines[18], "00:00:00.000Z app     info   spaced ");
  EXPECT_EQ(lines[19], "00:00:00.001Z xray    debug long level");

  // An absent data limit reads "unlimited", but a limit of zero is printed as 0 and not taken as
  // unlimited.
  s.account->data_limit = 0;
  EXPECT_EQ(lines_of(support_report_text(s, {}))[10], "account: active, 1234 used of 0");
}

TEST(SupportReport, KeepsTheNewest400LogEntries) {
  std::vector<LogEntry> log;
  for (int i = 1; i <= 2000; ++i) log.push_back({0, "app", "info", "entry " + std::to_string(i)});
  auto lines = lines_of(support_report_text(facts(), log));
  ASSERT_EQ(lines.size(), 16u + 400u);
  EXPECT_EQ(lines[16], "00:00:00.000Z app     info  entry 1601");
  EXPECT_EQ(lines.back(), "00:00:00.000Z app     info  entry 2000");
  // Exactly 400 entries are all kept.
  log.resize(400);
  EXPECT_EQ(lines_of(support_report_text(facts(), log)).size(), 16u + 400u);
}

TEST(SupportReport, TimeOfDayWrapsAtMidnight) {
  // The time of day is the remainder after whole days: 365 days plus 3,600,000 ms gives
  // 01:00:00.000Z. UINT64_MAX also formats without overflowing.
  EXPECT_EQ(report_time_of_day(86400000ull * 365 + 3600000), "01:00:00.000Z");
  EXPECT_EQ(report_time_of_day(UINT64_MAX), "14:25:51.615Z");
}

}  // namespace
}  // namespace velmora

/*
 * Tests how log lines become LogEntry values: app lines get a level from their wording, and core
 * lines have their stamp and bracketed level parsed. It also checks the key order of the JSON for
 * entries and Figures, and that DebugState keeps only the newest entries.
 */
#include <gtest/gtest.h>

#include "log/debug_state.hpp"
#include "log/log_entry.hpp"

namespace velmora {
namespace {

// Warning wording is matched whatever its case, but only with the ASCII apostrophe: the
// typographic one stays info. at is taken from the clock, so it is never zero.
TEST(LogEntry, AppLines) {
  const std::pair<const char*, const char*> cases[] = {
      {"CONNECTION LOST (timeout)", "warn"}, {"route failed", "warn"},        {"couldn't connect: x", "warn"},
      {"dismissing the notice", "warn"},     {"connected to Berlin", "info"}, {"Couldn’t (typographic)", "info"},
  };
  for (const auto& [line, level] : cases) {
    LogEntry e = classify_app_line(line);
    EXPECT_EQ(e.level, level) << line;
    EXPECT_EQ(e.src, "app");
    EXPECT_EQ(e.msg, line);
    EXPECT_GT(e.at, 0u);
  }
}

// A line is parsed only when the date, an optional fraction after a dot with at least one digit,
// an exactly capitalised level and a space are all present. Otherwise the whole line is kept as
// info. "[warning]" in lower case has its prefix stripped but stays info.
TEST(LogEntry, XrayLines) {
  struct Case {
    const char* line;
    const char* level;
    const char* msg;
  };
  const Case cases[] = {
      {"2026/01/02 03:04:05.123456 [Warning] core: something", "warn", "core: something"},
      {"2026/01/02 03:04:05 [Error] boom", "error", "boom"},
      {"2026/01/02 03:04:05 [Debug] d", "debug", "d"},
      {"2026/01/02 03:04:05 [Info] Xray 26.1.31 started", "info", "Xray 26.1.31 started"},
      {"2026/01/02 03:04:05 [warning] lower", "info", "lower"},
      {"2026/01/02 03:04:05. [Error] no fraction digits", "info", "2026/01/02 03:04:05. [Error] no fraction digits"},
      {"Xray 26.1.31 (Xray, Penetrates Everything.)", "info", "Xray 26.1.31 (Xray, Penetrates Everything.)"},
      {"2026/01/02 03:04:05 [Error]", "info", "2026/01/02 03:04:05 [Error]"},
      {"2026/01/02 03:04:05 [Error] ", "error", ""},
  };
  for (const auto& c : cases) {
    LogEntry e = classify_xray_line(c.line);
    EXPECT_EQ(e.level, c.level) << c.line;
    EXPECT_EQ(e.msg, c.msg) << c.line;
    EXPECT_EQ(e.src, "xray");
  }
}

TEST(LogEntry, JsonKeyOrder) {
  LogEntry e{12, "app", "info", "a\"b"};
  // Keys come out in a fixed order. Zero rates print as 0.0, and unset optional figures as null.
  EXPECT_EQ(dump_compact(e.to_json()), R"({"at":12,"src":"app","level":"info","msg":"a\"b"})");
  EXPECT_EQ(
      dump_compact(Figures{}.to_json()),
      R"({"down_bps":0.0,"up_bps":0.0,"rx_total":0,"tx_total":0,"latency_ms":null,"clock_offset_s":null,"xray_mem":null})");
}

// 2001 pushes into a ring of 2000 drop the first entry, so "2" is the oldest left.
TEST(DebugState, RingKeepsTheNewest2000) {
  DebugState state;
  for (int i = 1; i <= 2001; ++i) state.push(LogEntry{0, "app", "info", std::to_string(i)});
  auto logs = state.logs_snapshot();
  ASSERT_EQ(logs.size(), 2000u);
  EXPECT_EQ(logs.front().msg, "2");
  EXPECT_EQ(logs.back().msg, "2001");
}

}  // namespace
}  // namespace velmora

/*
 * Checks three text helpers behind the diagnostics report: masking a key, picking the core version
 * out of the log, and describing the helper from the age of its last heartbeat.
 */
#include "app/diagnostics.hpp"

#include <gtest/gtest.h>

namespace velmora {
namespace {

using namespace std::chrono_literals;

// Masking counts characters, not bytes: the 23-character Cyrillic key shows four at each end,
// while the 15-character one, 26 bytes in UTF-8, still shows only the ellipsis.
TEST(Diagnostics, MasksTheKeyShowingFourCharactersAtEachEndFromSixteenOn) {
  struct Case {
    std::string key;
    std::string shown;
  };
  const Case cases[] = {
      {"", "…"},
      {"abcdefgh", "…"},
      {"abcdefghi", "…"},
      {"abcdefghijklmno", "…"},
      {"abcdefghijklmnop", "abcd…mnop"},
      {"ключ-доступа-1234-конец", "ключ…онец"},
      {"ключ-доступа-xx", "…"},
  };
  for (const auto& c : cases) EXPECT_EQ(masked_key(c.key), c.shown) << c.key;
}

// Among several start lines the last one in the log wins, and an empty text between the pieces
// still counts as a version found.
TEST(Diagnostics, TakesTheCoreVersionFromTheNewestStartLine) {
  const auto entry = [](std::string msg) { return LogEntry{0, "app", "info", std::move(msg)}; };
  struct Case {
    const char* name;
    std::vector<LogEntry> log;
    std::optional<std::string> version;
  };
  const Case cases[] = {
      {"none", {entry("connected")}, std::nullopt},
      {"newest wins", {entry("core: Xray 25.1.1 started"), entry("x"), entry("core: Xray 26.1.31 started")}, "26.1.31"},
      {"empty version", {entry("core: Xray  started")}, ""},
      {"too short to hold both pieces", {entry("core: Xray started")}, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(core_version_in(c.log), c.version) << c.name;
}

// The age is cut down to whole seconds, so 3999 ms reads as 3 s.
TEST(Diagnostics, TellsTheHelperStateFromItsHeartbeatsAge) {
  EXPECT_EQ(helper_session_text(std::nullopt), "not responding");
  EXPECT_EQ(helper_session_text(3999ms), "running, last heard from 3 s ago");
  EXPECT_EQ(helper_session_text(0ms), "running, last heard from 0 s ago");
}

}  // namespace
}  // namespace velmora

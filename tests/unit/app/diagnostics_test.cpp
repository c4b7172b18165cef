#include "app/diagnostics.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "support/temp_dir.hpp"

namespace velmora {
namespace {

using namespace std::chrono_literals;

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

TEST(Diagnostics, TellsTheHelperStateFromItsHeartbeat) {
  test::TempDir dir;
  test::TempDir runtime;
  // The heartbeat is the helper's: in its folder, not in the client's runtime folder.
  const FullDeviceSession session{"s1", runtime.path(), false};
  const auto file = dir.path() / "heartbeat-s1";
  const auto now = std::chrono::system_clock::time_point(1'700'000'000s);
  EXPECT_EQ(helper_session_text(dir.path(), session, now), "not responding");

  std::ofstream(file) << "beat";
  const auto at = [&](std::chrono::system_clock::time_point when) {
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(when.time_since_epoch()).count();
    timespec times[2] = {{ns / 1'000'000'000, ns % 1'000'000'000}, {ns / 1'000'000'000, ns % 1'000'000'000}};
    ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
  };
  at(now - 3500ms);
  EXPECT_EQ(helper_session_text(dir.path(), session, now), "running, last heard from 3 s ago");
  at(now + 1s);
  EXPECT_EQ(helper_session_text(dir.path(), session, now), "not responding");
}

}  // namespace
}  // namespace velmora

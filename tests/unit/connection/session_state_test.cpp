/*
 * Checks how read_session_state turns one session's marker files in a folder into a stop reason,
 * and which marker wins when several exist. The table sets the order: the error-<id> text,
 * trimmed, beats done-<id>, and done-<id> beats a heartbeat. A heartbeat older than 15 s, or dated
 * after now, means the session stopped responding. No marker at all, or a fresh heartbeat, gives
 * no reason, while an empty error file gives an empty reason.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "connection/session_state.hpp"
#include "support/temp_dir.hpp"

namespace velmora {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

struct MarkerCase {
  const char* name;
  std::optional<std::string> error_file;  // contents of error-<id>
  bool done = false;
  std::optional<fs::file_time_type::duration> heartbeat_age;  // negative: written in the future
  std::optional<std::string> reason;
};

TEST(SessionStateTest, TheHelpersMarkersGiveTheReasonFirstMatchWins) {
  const std::vector<MarkerCase> cases{
      {"no markers at all", std::nullopt, false, std::nullopt, std::nullopt},
      {"fresh heartbeat", std::nullopt, false, 3s, std::nullopt},
      {"heartbeat exactly at the limit", std::nullopt, false, 15s, std::nullopt},
      {"stale heartbeat", std::nullopt, false, 16s, "the full device session stopped responding"},
      {"heartbeat from the future", std::nullopt, false, -60s, "the full device session stopped responding"},
      {"done beats a fresh heartbeat", std::nullopt, true, 1s, "the full device session ended"},
      {"error text, trimmed", std::string(" \twintun failed to start\r\n"), true, 1s, "wintun failed to start"},
      {"empty error file", std::string(""), false, std::nullopt, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir folder;
    const std::string id = "s7";
    // The same now stamps the heartbeat and is handed to the reader, so each age in the table is
    // exact: 15 s is still fresh and 16 s is stale.
    const auto now = fs::file_time_type::clock::now();
    if (c.error_file) std::ofstream(folder.path() / ("error-" + id)) << *c.error_file;
    if (c.done) std::ofstream(folder.path() / ("done-" + id)) << "";
    if (c.heartbeat_age) {
      std::ofstream(folder.path() / ("heartbeat-" + id)) << "";
      // A negative age sets the modification time after now.
      fs::last_write_time(folder.path() / ("heartbeat-" + id), now - *c.heartbeat_age);
    }
    // A marker for another id is planted in every case and must never show up in this session's
    // reason.
    std::ofstream(folder.path() / "error-other") << "another session's error";
    EXPECT_EQ(read_session_state(folder.path(), id, now), c.reason);
  }
}

}  // namespace
}  // namespace velmora

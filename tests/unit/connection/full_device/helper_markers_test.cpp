#include <gtest/gtest.h>

#include <fstream>

#include "connection/full_device/helper_files.hpp"
#include "connection/full_device/helper_markers.hpp"
#include "support/temp_dir.hpp"

namespace velmora::full_device {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(HelperMarkersTest, OnlyAFreshUnfinishedSessionIsALiveHelper) {
  struct Case {
    const char* name;
    std::optional<std::string> session;  // the session file's text
    std::optional<fs::file_time_type::duration> heartbeat_age;  // negative: written in the future
    bool done = false;
    std::optional<bool> kill_switch;  // none: no live helper
  };
  const std::vector<Case> cases{
      {"no session file", std::nullopt, 1s, false, std::nullopt},
      {"an empty session file", std::string("\n"), 1s, false, std::nullopt},
      {"kill switch on", std::string("abc123 1\n"), 1s, false, true},
      {"kill switch off", std::string("abc123 0\n"), 1s, false, false},
      {"no flag", std::string("abc123\n"), 1s, false, false},
      {"no heartbeat", std::string("abc123 1\n"), std::nullopt, false, std::nullopt},
      {"heartbeat just under the limit", std::string("abc123 1\n"), 9900ms, false, true},
      {"heartbeat at the limit", std::string("abc123 1\n"), 10s, false, std::nullopt},
      {"heartbeat from the future", std::string("abc123 1\n"), -30s, false, std::nullopt},
      {"finished", std::string("abc123 1\n"), 1s, true, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir folder;
    const auto now = fs::file_time_type::clock::now();
    if (c.session) std::ofstream(folder.path() / "session") << *c.session;
    if (c.heartbeat_age) {
      std::ofstream(folder.path() / "heartbeat-abc123") << "4\n";
      fs::last_write_time(folder.path() / "heartbeat-abc123", now - *c.heartbeat_age);
    }
    if (c.done) std::ofstream(folder.path() / "done-abc123") << "ok\n";
    auto live = read_helper_session(folder.path(), "/run/client", now, 10s);
    ASSERT_EQ(live.has_value(), c.kill_switch.has_value());
    if (!live) continue;
    EXPECT_EQ(live->session_id, "abc123");
    EXPECT_EQ(live->runtime_dir, "/run/client");
    EXPECT_EQ(live->kill_switch, *c.kill_switch);
  }
}

TEST(HelperMarkersTest, HeartbeatAgeIsNoneWithoutAHeartbeatOrFromTheFuture) {
  TempDir folder;
  const auto now = fs::file_time_type::clock::now();
  EXPECT_EQ(helper_heartbeat_age(folder.path(), "abc123", now), std::nullopt);
  std::ofstream(folder.path() / "heartbeat-abc123") << "0\n";
  fs::last_write_time(folder.path() / "heartbeat-abc123", now - 3s);
  EXPECT_EQ(helper_heartbeat_age(folder.path(), "abc123", now), 3000ms);
  fs::last_write_time(folder.path() / "heartbeat-abc123", now + 3s);
  EXPECT_EQ(helper_heartbeat_age(folder.path(), "abc123", now), std::nullopt);
}

TEST(HelperMarkersTest, StopFilesGoOnceTheirHelperHasFinishedOrADayHasPassed) {
  TempDir runtime, helper;
  const auto now = fs::file_time_type::clock::now();
  for (const char* id : {"done1", "failed1", "live1", "old1", "young1"})
    std::ofstream(stop_file_path(runtime.path(), id)) << "";
  std::ofstream(session_file_path(helper.path(), "done", "done1")) << "ok\n";
  std::ofstream(session_file_path(helper.path(), "error", "failed1")) << "no network connection found\n";
  std::ofstream(session_file_path(helper.path(), "heartbeat", "live1")) << "8\n";
  fs::last_write_time(stop_file_path(runtime.path(), "old1"), now - 25h);
  std::ofstream(runtime.path() / "config.json") << "{}";

  remove_spent_stop_files(runtime.path(), helper.path());
  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(runtime.path())) left.push_back(entry.path().filename().string());
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"config.json", "tun-stop-live1", "tun-stop-young1"}));
}

}  // namespace
}  // namespace velmora::full_device

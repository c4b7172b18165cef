#include "connection/full_device/helper_end.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <future>

#include "runtime/manual_timers.hpp"
#include "runtime/runtime.hpp"
#include "support/eventually.hpp"
#include "support/temp_dir.hpp"

namespace velmora::full_device {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The wait for a helper that was asked to stop, on a clock only the test moves: its polls, the notice
// time, the done limit and the markers' ages (the calendar moves with the clock).
class HelperEndTest : public ::testing::Test {
 public:
  static constexpr const char* kId = "0a1b2c3d4e5f";

  HelperEndTest() {
    timings.marker_poll = 150ms;
    timings.stop_noticed = 5s;
    timings.done_limit = 30s;
    timings.heartbeat_stale = 15s;
  }

  void start(GoneWhen rule) {
    ended = std::async(std::launch::async, [this, rule] {
      std::function<bool()> given = [this] { return withdrawn.load(); };
      return runtime.block_on(wait_helper_end(clock, folder.path(), kId, rule, timings, given));
    });
  }

  // Moves the clock a poll at a time until `until` has passed or the wait has ended; whether it ended.
  bool ended_by(std::chrono::milliseconds until) {
    for (;;) {
      EXPECT_TRUE(test::eventually([&] { return finished() || clock.sleepers() == 1; }));
      if (finished()) return true;
      if (moved >= until) return false;
      clock.advance(timings.marker_poll);
      moved += timings.marker_poll;
    }
  }
  bool finished() { return ended.wait_for(0s) == std::future_status::ready; }
  HelperEnd end() {
    EXPECT_TRUE(ended_by(timings.done_limit + 1s));
    return ended.get();
  }

  fs::path file(const std::string& kind) const { return folder.path() / (kind + "-" + kId); }
  // A heartbeat dated `ahead` past the clock's calendar (negative: in its past).
  void heartbeat(const std::string& count, std::chrono::seconds ahead) {
    std::ofstream(file("heartbeat")) << count << "\n";
    const auto at = std::chrono::time_point_cast<fs::file_time_type::duration>(
        fs::file_time_type::clock::from_sys(clock.calendar_now() + ahead));
    fs::last_write_time(file("heartbeat"), at);
  }
  void trace(const std::string& message) {
    std::ofstream(folder.path() / "trace.log", std::ios::app)
        << "2025-01-02 03:04:05.678 " << kId << " " << message << "\n";
  }

  runtime::Runtime runtime{2, 1};
  runtime::ManualTimers clock{runtime.executor()};
  test::TempDir folder;
  FullDeviceTimings timings;
  std::atomic<bool> withdrawn{false};
  std::future<HelperEnd> ended;
  std::chrono::milliseconds moved{0};
};

TEST_F(HelperEndTest, AStopIsNotWaitedForWhenTheMarkersSayTheHelperIsGone) {
  struct Case {
    const char* name;
    std::function<void(HelperEndTest&)> markers;
    HelperEnd end;
  };
  const std::vector<Case> cases{
      {"its done marker", [](HelperEndTest& t) { std::ofstream(t.file("done")) << "ok\n"; }, HelperEnd::Done},
      {"its error marker", [](HelperEndTest& t) { std::ofstream(t.file("error")) << "no network\n"; }, HelperEnd::Gone},
      {"a heartbeat 15 s old", [](HelperEndTest& t) { t.heartbeat("8", -15s); }, HelperEnd::Gone},
      {"a heartbeat far ahead", [](HelperEndTest& t) { t.heartbeat("8", 60s); }, HelperEnd::Gone},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const char* kind : {"done", "error", "heartbeat"}) fs::remove(file(kind));
    c.markers(*this);
    moved = 0ms;
    start(GoneWhen::MarkedOrSilent);
    EXPECT_TRUE(ended_by(0ms)) << "it waited";
    EXPECT_EQ(ended.get(), c.end);
  }
}

// A helper killed a moment ago left a fresh heartbeat: it is gone once it shows nothing for the notice
// time, well inside the done limit.
TEST_F(HelperEndTest, AStopOfAHelperThatShowsNoSignOfLifeEndsAfterTheNoticeTime) {
  heartbeat("8", 0s);
  start(GoneWhen::MarkedOrSilent);
  EXPECT_FALSE(ended_by(timings.stop_noticed - timings.marker_poll));
  EXPECT_TRUE(ended_by(timings.stop_noticed));
  EXPECT_EQ(ended.get(), HelperEnd::Gone);
}

TEST_F(HelperEndTest, AHelperThatShowsSignsOfLifeIsWaitedForUntilDoneOrTheLimit) {
  for (GoneWhen rule : {GoneWhen::MarkedOrSilent, GoneWhen::StaleAndSilent}) {
    SCOPED_TRACE(rule == GoneWhen::MarkedOrSilent ? "stop" : "before a successor");
    fs::remove(file("done"));
    heartbeat("8", 0s);
    moved = 0ms;
    start(rule);
    EXPECT_FALSE(ended_by(1s));
    trace("stopping: stop requested=True, app running=True");
    EXPECT_FALSE(ended_by(timings.done_limit - timings.marker_poll)) << "a live helper was taken for gone";
    EXPECT_EQ(end(), HelperEnd::TimedOut);

    heartbeat("8", 0s);
    moved = 0ms;
    start(rule);
    EXPECT_FALSE(ended_by(1s));
    heartbeat("12", 0s);
    EXPECT_FALSE(ended_by(10s));
    std::ofstream(file("done")) << "ok\n";
    EXPECT_EQ(end(), HelperEnd::Done);
  }
}

// Before another helper starts, only a helper that can no longer touch the routes counts as gone:
// stale (or without a heartbeat) and silent. A live one whose heartbeat is dated far ahead is waited for.
TEST_F(HelperEndTest, ASuccessorWaitsForAStaleAndSilentHelperOrItsDoneMarker) {
  struct Case {
    const char* name;
    std::function<void(HelperEndTest&)> markers;
    std::function<void(HelperEndTest&)> meanwhile;  // after the first second
    std::chrono::milliseconds gone_by;              // not gone before the notice time; gone by this
    HelperEnd end;
  };
  const std::vector<Case> cases{
      {"stale and silent", [](HelperEndTest& t) { t.heartbeat("8", -20s); }, [](HelperEndTest&) {}, 5s,
       HelperEnd::Gone},
      {"without a heartbeat", [](HelperEndTest&) {}, [](HelperEndTest&) {}, 5s, HelperEnd::Gone},
      // Killed with its error marker a moment after its last heartbeat: gone once that heartbeat is stale.
      {"an error marker and a fresh heartbeat",
       [](HelperEndTest& t) {
         std::ofstream(t.file("error")) << "no network\n";
         t.heartbeat("8", 10s);
       },
       [](HelperEndTest&) {}, 25s, HelperEnd::Gone},
      {"dated far ahead, still running", [](HelperEndTest& t) { t.heartbeat("8", 60s); },
       [](HelperEndTest& t) {
         t.trace("stopping: stop requested=True, app running=True");
         std::ofstream(t.file("done")) << "ok\n";
       },
       1s + 150ms, HelperEnd::Done},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const char* kind : {"done", "error", "heartbeat"}) fs::remove(file(kind));
    c.markers(*this);
    moved = 0ms;
    start(GoneWhen::StaleAndSilent);
    EXPECT_FALSE(ended_by(1s));
    c.meanwhile(*this);
    if (c.end == HelperEnd::Gone) {
      EXPECT_FALSE(ended_by(timings.stop_noticed - timings.marker_poll));
    }
    EXPECT_TRUE(ended_by(c.gone_by));
    EXPECT_EQ(ended.get(), c.end);
  }
}

TEST_F(HelperEndTest, AWithdrawnWaitEndsAtTheNextPoll) {
  heartbeat("8", 0s);
  trace("stopping: stop requested=True, app running=True");
  start(GoneWhen::StaleAndSilent);
  EXPECT_FALSE(ended_by(1s));
  withdrawn = true;
  EXPECT_TRUE(ended_by(1s + timings.marker_poll));
  EXPECT_EQ(ended.get(), HelperEnd::Withdrawn);
}

}  // namespace
}  // namespace velmora::full_device

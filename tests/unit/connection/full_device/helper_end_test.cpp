#include "connection/full_device/helper_end.hpp"
#include "connection/full_device/unended_helpers.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <future>

#include "runtime/manual_timers.hpp"
#include "runtime/runtime.hpp"
#include "support/eventually.hpp"
#include "support/file_writes.hpp"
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
  ~HelperEndTest() override {
    if (ended.valid()) (void)result();
  }

  // Asks the helper to stop (its stop file, then `as_asked`, what the helper does as it finds it) and
  // waits for its end: a disconnect's wait (MarkedOrSilent), or a successor's wait on the list of helpers
  // that may still be alive (EndedOrLongSilent). A wait for the same helper as the one before goes on
  // with what the list saw of it.
  void start(GoneWhen rule, bool same_helper = false, std::function<void()> as_asked = {}) {
    if (!same_helper) unended = std::make_shared<UnendedHelpers>();
    moved = 0ms;
    ended = std::async(std::launch::async, [this, rule, as_asked] {
      if (rule == GoneWhen::MarkedOrSilent) {
        std::function<Status()> ask = [this, as_asked] {
          std::ofstream{stop_file()};
          if (as_asked) as_asked();
          return Status{};
        };
        auto end = runtime.block_on(stop_helper(clock, folder.path(), kId, ask, timings, watch));
        return end.ok() ? *end : HelperEnd::Withdrawn;
      }
      if (!same_helper_asked()) {
        EXPECT_TRUE(unended->ask_to_stop(clock, folder.path(), session()).ok());
        if (as_asked) as_asked();
      }
      return wait_on_list();
    });
  }

  // Waits on the list; what its answer (kept in `waited`) tells of the helper's end (its done marker
  // removes the stop file the list wrote).
  HelperEnd wait_on_list() {
    std::function<bool()> given = [this] { return withdrawn.load(); };
    const AppError withdrawal = AppError::internal("withdrawn");
    waited = runtime.block_on(unended->wait_all_ended(clock, folder.path(), timings, given, withdrawal));
    if (!waited) return waited.error() == withdrawal ? HelperEnd::Withdrawn : HelperEnd::TimedOut;
    return fs::exists(fs::symlink_status(stop_file())) ? HelperEnd::Gone : HelperEnd::Done;
  }
  void start_wait_on_list() {
    moved = 0ms;
    ended = std::async(std::launch::async, [this] { return wait_on_list(); });
  }
  bool same_helper_asked() const { return unended->asked(kId); }

  FullDeviceSession session() const { return FullDeviceSession{kId, folder.path(), true}; }
  fs::path stop_file() const { return folder.path() / (std::string("tun-stop-") + kId); }

  // Moves the clock a poll at a time until `until` has passed since the wait started, or the wait has
  // ended; whether it ended.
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

  // How the wait ended. One still waiting fails the test and is withdrawn, so that a rule that never
  // lets go fails at once instead of hanging the test.
  HelperEnd result() {
    if (!finished()) {
      ADD_FAILURE() << "the wait had not ended after " << moved.count() << " ms";
      withdrawn = true;
      while (!finished()) {
        (void)test::eventually([&] { return finished() || clock.sleepers() == 1; });
        clock.advance(timings.marker_poll);
      }
      withdrawn = false;
    }
    return ended.get();
  }
  // The end of a wait given the whole done limit.
  HelperEnd end() {
    EXPECT_TRUE(ended_by(timings.done_limit + 1s));
    return result();
  }

  fs::path file(const std::string& kind) const { return folder.path() / (kind + "-" + kId); }
  void clear() {
    for (const char* kind : {"done", "error", "heartbeat"}) fs::remove(file(kind));
    fs::remove(folder.path() / "trace.log");
  }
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
  HelperWatch watch;
  std::shared_ptr<UnendedHelpers> unended = std::make_shared<UnendedHelpers>();
  std::atomic<bool> withdrawn{false};
  std::future<HelperEnd> ended;
  Status waited;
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
    clear();
    c.markers(*this);
    start(GoneWhen::MarkedOrSilent);
    EXPECT_TRUE(ended_by(0ms)) << "it waited";
    EXPECT_EQ(result(), c.end);
  }
}

// A helper killed a moment ago left a fresh heartbeat: it is gone once it shows nothing for the notice
// time, well inside the done limit.
TEST_F(HelperEndTest, AStopOfAHelperThatShowsNoSignOfLifeEndsAfterTheNoticeTime) {
  heartbeat("8", 0s);
  start(GoneWhen::MarkedOrSilent);
  EXPECT_FALSE(ended_by(timings.stop_noticed - timings.marker_poll));
  EXPECT_TRUE(ended_by(timings.stop_noticed));
  EXPECT_EQ(result(), HelperEnd::Gone);
}

// The helper's answer to its stop file may come at once: what it showed before is read before the
// stop file is written, so that answer is a sign of life, for either rule.
TEST_F(HelperEndTest, ALineWrittenAsTheHelperFindsItsStopFileIsASignOfLife) {
  for (GoneWhen rule : {GoneWhen::MarkedOrSilent, GoneWhen::EndedOrLongSilent}) {
    SCOPED_TRACE(rule == GoneWhen::MarkedOrSilent ? "stop" : "before a successor");
    clear();
    heartbeat("8", -20s);
    start(rule, false, [this] { trace("stopping: stop requested=True, app running=True"); });
    EXPECT_FALSE(ended_by(timings.done_limit - timings.marker_poll)) << "a helper tearing down was taken for gone";
    std::ofstream(file("done")) << "ok\n";
    EXPECT_EQ(end(), HelperEnd::Done);
  }
}

TEST_F(HelperEndTest, AHelperThatShowsSignsOfLifeIsWaitedForUntilDoneOrTheLimit) {
  for (GoneWhen rule : {GoneWhen::MarkedOrSilent, GoneWhen::EndedOrLongSilent}) {
    SCOPED_TRACE(rule == GoneWhen::MarkedOrSilent ? "stop" : "before a successor");
    clear();
    heartbeat("8", 0s);
    start(rule);
    EXPECT_FALSE(ended_by(1s));
    trace("stopping: stop requested=True, app running=True");
    EXPECT_FALSE(ended_by(timings.done_limit - timings.marker_poll)) << "a live helper was taken for gone";
    EXPECT_EQ(end(), HelperEnd::TimedOut);

    heartbeat("8", 0s);
    start(rule);
    EXPECT_FALSE(ended_by(1s));
    heartbeat("12", 0s);
    EXPECT_FALSE(ended_by(10s));
    std::ofstream(file("done")) << "ok\n";
    EXPECT_EQ(end(), HelperEnd::Done);
  }
}

// Before another helper starts, a helper is gone only by its last word (done or error) or after a
// whole done limit without a sign of life, counted from its last one, its heartbeat's own time
// included: a stale heartbeat also comes from a helper that stands in a long tunnel start, silent and
// blind to its stop file, that will tear down when it comes out; one that died long ago holds up nothing.
TEST_F(HelperEndTest, ASuccessorWaitsForTheHelpersLastWordOrAWholeLimitOfSilence) {
  struct Case {
    const char* name;
    std::function<void(HelperEndTest&)> markers;
    std::chrono::milliseconds quiet_for;  // the wait goes on this long (less a poll), then `meanwhile`
    std::function<void(HelperEndTest&)> meanwhile;
    HelperEnd end;  // by the poll after `quiet_for`
  };
  const auto nothing = [](HelperEndTest&) {};
  const auto tears_down = [](HelperEndTest& t) {
    t.trace("stopping: stop requested=True, app running=True");
    std::ofstream(t.file("done")) << "ok\n";
  };
  const std::vector<Case> cases{
      {"its error marker", [](HelperEndTest& t) { std::ofstream(t.file("error")) << "no network\n"; }, 0ms, nothing,
       HelperEnd::Gone},
      {"dead for an hour", [](HelperEndTest& t) { t.heartbeat("8", -3600s); }, 0ms, nothing, HelperEnd::Gone},
      {"killed 20 s ago", [](HelperEndTest& t) { t.heartbeat("8", -20s); }, 10s, nothing, HelperEnd::Gone},
      {"killed a moment ago", [](HelperEndTest& t) { t.heartbeat("8", 0s); }, 30s, nothing, HelperEnd::Gone},
      {"dated a little ahead", [](HelperEndTest& t) { t.heartbeat("8", 10s); }, 30s, nothing, HelperEnd::Gone},
      {"without a heartbeat", nothing, 30s, nothing, HelperEnd::Gone},
      {"in a long tunnel start, out of it before the limit", [](HelperEndTest& t) { t.heartbeat("8", -20s); }, 9s,
       tears_down, HelperEnd::Done},
      {"dated far ahead, still running", [](HelperEndTest& t) { t.heartbeat("8", 60s); }, 29s, tears_down,
       HelperEnd::Done},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    clear();
    fs::remove(stop_file());
    c.markers(*this);
    start(GoneWhen::EndedOrLongSilent);
    if (c.quiet_for > 0ms) {
      EXPECT_FALSE(ended_by(c.quiet_for - timings.marker_poll)) << "a successor started early";
    }
    c.meanwhile(*this);
    EXPECT_TRUE(ended_by(c.quiet_for));
    EXPECT_EQ(result(), c.end);
  }
}

// One wait ran out after the helper last traced; the next wait for it counts its silence on from that
// line, not from its own start: a successor starts a whole limit after the helper's last sign. It was
// asked to stop once: its stop file is not written again (one that cannot be written would otherwise
// fail every later start).
TEST_F(HelperEndTest, TheSilenceOfAHelperIsCountedAcrossTheWaitsForIt) {
  heartbeat("8", 0s);
  start(GoneWhen::EndedOrLongSilent);
  EXPECT_FALSE(ended_by(20s));
  trace("stopping: stop requested=True, app running=True");
  const auto line_seen = moved + timings.marker_poll;
  EXPECT_EQ(end(), HelperEnd::TimedOut);
  clock.advance(1s);  // the back-off before the next attempt

  fs::remove(stop_file());
  fs::create_directory(stop_file());
  start(GoneWhen::EndedOrLongSilent, true);
  const auto since_the_line = line_seen + timings.done_limit - (timings.done_limit + 1s);
  EXPECT_FALSE(ended_by(since_the_line - timings.marker_poll)) << "a successor started early";
  EXPECT_TRUE(ended_by(since_the_line));
  EXPECT_EQ(result(), HelperEnd::Gone);
  EXPECT_TRUE(fs::is_directory(stop_file()));
}

// A successor waits for every helper on the list, each by its own last sign of life; the one whose
// done marker comes is dropped from the list with its stop file.
TEST_F(HelperEndTest, ASuccessorWaitsForEveryHelperThatMayStillBeAlive) {
  const FullDeviceSession other{"00000000beef", folder.path(), false};
  const fs::path other_heartbeat = folder.path() / "heartbeat-00000000beef";
  std::ofstream(other_heartbeat) << "4\n";
  fs::last_write_time(other_heartbeat, std::chrono::time_point_cast<fs::file_time_type::duration>(
                                           fs::file_time_type::clock::from_sys(clock.calendar_now() - 25s)));
  unended->leave_alone(clock, folder.path(), other);
  heartbeat("8", 0s);
  start(GoneWhen::EndedOrLongSilent, true);
  EXPECT_FALSE(ended_by(10s));
  EXPECT_EQ(unended->ids(), std::vector<std::string>{kId}) << "the one silent since 25 s ago was not let go";
  std::ofstream(file("done")) << "ok\n";
  EXPECT_TRUE(ended_by(10s + timings.marker_poll));
  EXPECT_EQ(result(), HelperEnd::Done);
  EXPECT_TRUE(unended->ids().empty());
  EXPECT_FALSE(fs::exists(folder.path() / "tun-stop-00000000beef")) << "a helper left alone was asked to stop";
}

// A helper that a consent prompt closed by a withdrawal may have started just before it closed, its
// stop file written first: one that had passed its first step traces its first line at once, and one
// that had not ends at that step without a word. Silent for the notice time, it is gone; once it has
// shown life, it is waited for as any other.
TEST_F(HelperEndTest, AHelperAClosedPromptMayHaveStartedIsGoneAfterTheNoticeTimeOfSilence) {
  for (bool started : {false, true}) {
    SCOPED_TRACE(started ? "it had started" : "it never started");
    clear();
    unended = std::make_shared<UnendedHelpers>();
    std::ofstream{stop_file()};
    unended->keep_unconfirmed(session(), watch_helper(clock, folder.path(), kId), StopAsk::Asked, clock.now());
    start_wait_on_list();
    if (!started) {
      EXPECT_FALSE(ended_by(timings.stop_noticed - timings.marker_poll));
      EXPECT_TRUE(ended_by(timings.stop_noticed));
      EXPECT_EQ(result(), HelperEnd::Gone);
      continue;
    }
    EXPECT_FALSE(ended_by(1s));
    trace("session started (kill switch: True)");
    EXPECT_FALSE(ended_by(timings.done_limit - timings.marker_poll)) << "a helper that started was taken for gone";
    EXPECT_EQ(end(), HelperEnd::TimedOut);
  }
}

// A helper is asked to stop once, whichever road asks again: its stop file is not written anew.
TEST_F(HelperEndTest, AHelperAskedToStopIsNotAskedAgain) {
  test::FileWrites writes(stop_file(), test::FileWrites::Counted::AllWrites);
  heartbeat("8", 0s);
  ASSERT_TRUE(unended->ask_to_stop(clock, folder.path(), session()).ok());
  ASSERT_EQ(writes.take(), 1) << "the first ask wrote no stop file";
  EXPECT_TRUE(unended->ask_to_stop(clock, folder.path(), session()).ok());
  EXPECT_EQ(writes.take(), 0) << "a second ask wrote the stop file again";
  unended->ask_those_due();
  EXPECT_EQ(writes.take(), 0) << "a helper asked already was asked again as one still due";
  start(GoneWhen::EndedOrLongSilent, true);
  EXPECT_FALSE(ended_by(1s));
  EXPECT_EQ(writes.take(), 0) << "the wait wrote the stop file again";
  std::ofstream(file("done")) << "ok\n";
  EXPECT_EQ(end(), HelperEnd::Done);
}

// A later view of a helper asked to stop, one that does not know of the ask (left alone, or still due),
// neither undoes the ask nor asks it again: its stop file is written once.
TEST_F(HelperEndTest, AStalerViewOfAHelperAskedToStopNeitherUndoesTheAskNorAsksAgain) {
  test::FileWrites writes(stop_file(), test::FileWrites::Counted::AllWrites);
  for (StopAsk stale : {StopAsk::LeftAlone, StopAsk::Due}) {
    SCOPED_TRACE(stale == StopAsk::LeftAlone ? "a view of it left alone" : "a view of it still due");
    clear();
    unended = std::make_shared<UnendedHelpers>();
    heartbeat("8", 0s);
    ASSERT_TRUE(unended->ask_to_stop(clock, folder.path(), session()).ok());
    ASSERT_EQ(writes.take(), 1) << "the first ask wrote no stop file";
    unended->keep(session(), watch_helper(clock, folder.path(), kId), stale);
    EXPECT_TRUE(unended->asked(kId)) << "the later view undid the ask";
    unended->ask_those_due();
    EXPECT_EQ(writes.take(), 0) << "the next stop asked it again";
    start_wait_on_list();
    EXPECT_FALSE(ended_by(1s));
    EXPECT_EQ(writes.take(), 0) << "the wait asked it again";
    std::ofstream(file("done")) << "ok\n";
    EXPECT_EQ(end(), HelperEnd::Done);
  }
}

// A helper whose stop file could not be written stays on the list as one still to ask. The next stop
// and every wait write its stop file before they look at it; while that write fails, the wait goes on
// by the rule (the helper never answered, so it is no more gone than another) and ends at the limit
// with the write's error, the cause the user can mend.
TEST_F(HelperEndTest, AHelperThatCouldNotBeAskedIsAskedAgainByTheNextStopOrWait) {
  const std::string kLoop = "io: Too many levels of symbolic links (os error 40)";
  for (bool by_a_stop : {true, false}) {
    SCOPED_TRACE(by_a_stop ? "the next stop" : "the next wait");
    clear();
    unended = std::make_shared<UnendedHelpers>();
    fs::remove(stop_file());
    fs::create_symlink(folder.path() / "nowhere", stop_file());
    heartbeat("8", 0s);
    const Status asked = unended->ask_to_stop(clock, folder.path(), session());
    ASSERT_FALSE(asked.ok());
    EXPECT_EQ(asked.error().message(), kLoop);
    EXPECT_EQ(unended->ids(), std::vector<std::string>{kId}) << "a helper that could not be asked was let go";
    EXPECT_FALSE(unended->asked(kId));
    unended->ask_those_due();
    EXPECT_FALSE(unended->asked(kId)) << "a stop file that could not be written counted as written";

    start_wait_on_list();
    EXPECT_FALSE(ended_by(20s));
    heartbeat("9", 0s);
    EXPECT_FALSE(ended_by(timings.done_limit - timings.marker_poll)) << "a live helper never asked was let go";
    EXPECT_EQ(end(), HelperEnd::TimedOut);
    EXPECT_EQ(waited.error().message(), kLoop);
    EXPECT_EQ(unended->ids(), std::vector<std::string>{kId});

    fs::remove(stop_file());
    if (by_a_stop) {
      unended->ask_those_due();
      EXPECT_TRUE(fs::exists(stop_file())) << "the next stop did not ask it";
      EXPECT_TRUE(unended->asked(kId));
    }
    start_wait_on_list();
    EXPECT_TRUE(test::eventually([&] { return fs::exists(stop_file()); })) << "the wait did not ask it";
    EXPECT_FALSE(ended_by(1s));
    trace("stopping: stop requested=True, app running=True");
    std::ofstream(file("done")) << "ok\n";
    EXPECT_EQ(end(), HelperEnd::Done);
    EXPECT_TRUE(unended->ids().empty());
  }
}

// A helper a closed prompt may have started, whose stop file could not be written, may come to its
// first step and run on: it is not let go after the notice time of silence, only by the rule of any other.
TEST_F(HelperEndTest, AHelperAClosedPromptMayHaveStartedWithoutItsStopFileIsWaitedForAsAnyOther) {
  fs::create_symlink(folder.path() / "nowhere", stop_file());
  unended->keep_unconfirmed(session(), watch_helper(clock, folder.path(), kId), StopAsk::Due, clock.now());
  start_wait_on_list();
  EXPECT_FALSE(ended_by(timings.done_limit - timings.marker_poll)) << "let go though it never found a stop file";
  EXPECT_TRUE(ended_by(timings.done_limit));
  EXPECT_EQ(result(), HelperEnd::Gone);
  EXPECT_TRUE(waited.ok());
}

// What stands at the stop file's path of a helper the list never asked (left alone, or still due as
// its stop file could not be written) is not the list's: the helper's done marker leaves it there.
TEST_F(HelperEndTest, WhatStandsAtTheStopFilePathOfAHelperNeverAskedOutlivesItsEnd) {
  for (bool left_alone : {true, false}) {
    SCOPED_TRACE(left_alone ? "left alone" : "its stop file could not be written");
    clear();
    unended = std::make_shared<UnendedHelpers>();
    fs::remove(stop_file());
    fs::create_symlink(folder.path() / "nowhere", stop_file());
    heartbeat("8", 0s);
    if (left_alone) {
      unended->leave_alone(clock, folder.path(), session());
    } else {
      ASSERT_FALSE(unended->ask_to_stop(clock, folder.path(), session()).ok());
    }
    std::ofstream(file("done")) << "ok\n";
    start_wait_on_list();
    EXPECT_TRUE(ended_by(0ms)) << "it waited for a helper that had ended";
    (void)result();
    EXPECT_TRUE(waited.ok());
    EXPECT_TRUE(unended->ids().empty());
    EXPECT_TRUE(fs::is_symlink(fs::symlink_status(stop_file()))) << "the wait removed a link it never wrote";
  }
}

TEST_F(HelperEndTest, AWithdrawnWaitEndsAtTheNextPoll) {
  heartbeat("8", 0s);
  trace("stopping: stop requested=True, app running=True");
  start(GoneWhen::EndedOrLongSilent);
  EXPECT_FALSE(ended_by(1s));
  withdrawn = true;
  EXPECT_TRUE(ended_by(1s + timings.marker_poll));
  EXPECT_EQ(result(), HelperEnd::Withdrawn);
}

}  // namespace
}  // namespace velmora::full_device

/*
 * Exercises CoreManager's shared state through a headless shell that records every event it emits.
 * Covers what set_status clears and emits, the order and count of those events across threads, the
 * launch and generation counters, and the bounded ring of recent log lines.
 */
#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "connection/core_manager.hpp"
#include "runtime/app_handle.hpp"
#include "runtime/runtime.hpp"
#include "shell/headless/headless_shell.hpp"

namespace velmora {
namespace {

class CoreManagerTest : public ::testing::Test {
 protected:
  shell::HeadlessShell shell;
  runtime::Runtime runtime{2, 1};
  AppHandle app{shell, runtime, "0.0.0"};
  std::shared_ptr<CoreManager> manager = std::make_shared<CoreManager>(runtime.executor(), CoreSetup{});

  void fill_samples() {
    manager->latency.set(42);
    manager->hybrid_rail.with([](HybridRail& rail) { rail = HybridRail{5, 7, "hysteria"}; });
  }
};

TEST_F(CoreManagerTest, OnlyDisconnectedAndConnectingClearLatencyAndHybridRail) {
  struct Case {
    CoreStatus status;
    bool clears;
  };
  const Case cases[] = {
      {Disconnected{}, true},   {Connecting{}, true},         {Connected{1, "Berlin", "1.2.3.4"}, false},
      {Reconnecting{2}, false}, {ErrorStatus{"boom"}, false},
  };
  for (const auto& c : cases) {
    fill_samples();
    // Each status is set over freshly filled samples, so no case sees the previous case's
    // clearing.
    manager->set_status(app, c.status);
    SCOPED_TRACE(dump_compact(status_to_json(c.status)));
    if (c.clears) {
      EXPECT_EQ(manager->latency.get(), std::nullopt);
      EXPECT_EQ(manager->hybrid_rail.with([](HybridRail& r) { return r; }), HybridRail{});
    } else {
      EXPECT_EQ(manager->latency.get(), 42u);
      EXPECT_EQ(manager->hybrid_rail.with([](HybridRail& r) { return r; }), (HybridRail{5, 7, "hysteria"}));
    }
  }
}

TEST_F(CoreManagerTest, ErrorIsLoggedBeforeItsStatusGoesOut) {
  manager->set_status(app, ErrorStatus{"port 1081 is already in use"});
  auto events = shell.events();
  // The error produces exactly two events with the log line first, so a listener sees the reason
  // before the status that refers to it.
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].name, "velmora:log");
  EXPECT_EQ(events[0].payload, R"("couldn't connect: port 1081 is already in use")");
  EXPECT_EQ(events[1].name, "velmora:status");
  EXPECT_EQ(events[1].payload, R"({"state":"error","detail":"port 1081 is already in use"})");
}

TEST_F(CoreManagerTest, TheLastStatusSentIsTheStoredOneWhateverTheThreads) {
  std::vector<std::thread> writers;
  for (std::uint32_t t = 0; t < 8; ++t) {
    writers.emplace_back([&, t] {
      for (std::uint32_t i = 1; i <= 200; ++i) manager->set_status(app, Reconnecting{t * 1000 + i});
    });
  }
  for (auto& w : writers) w.join();
  auto events = shell.events_named("velmora:status");
  // 8 writers times 200 statuses is 1600 events, so none was dropped or merged.
  ASSERT_EQ(events.size(), 1600u);
  // The last event sent must match the status stored at the end, so storing and emitting cannot
  // interleave between threads.
  EXPECT_EQ(events.back().payload, dump_compact(status_to_json(manager->status_snapshot())));
}

TEST_F(CoreManagerTest, LaunchAndGenerationNumbersStartAtOneAndNeverRepeat) {
  EXPECT_EQ(manager->next_launch(), 1u);
  EXPECT_EQ(manager->next_generation(), 1u);
  std::mutex mutex;
  std::set<std::uint64_t> launches;
  std::vector<std::thread> takers;
  for (int t = 0; t < 8; ++t) {
    takers.emplace_back([&] {
      for (int i = 0; i < 500; ++i) {
        std::uint64_t n = manager->next_launch();
        std::lock_guard lock(mutex);
        EXPECT_TRUE(launches.insert(n).second) << n;
      }
    });
  }
  for (auto& t : takers) t.join();
  // After the single call that returned 1, the 4000 numbers taken by the threads are exactly 2
  // through 4001, each once.
  EXPECT_EQ(*launches.begin(), 2u);
  EXPECT_EQ(*launches.rbegin(), 4001u);
  // Taking launch numbers leaves the generation counter alone: its next value is 2.
  EXPECT_EQ(manager->next_generation(), 2u);
}

TEST_F(CoreManagerTest, PushLogTakesTrimmedNonEmptyLinesAndKeepsTheLast64) {
  // Lines are split at \r\n or \n, trimmed of spaces and dropped when empty, so "a", "" and "b"
  // become two lines and two log events.
  push_log(app, manager->recent_lines, "a\r\n\n  b  ", classify_app_line);
  EXPECT_EQ(manager->recent_lines.snapshot(), (std::vector<std::string>{"a", "b"}));
  auto events = shell.events_named("velmora:log");
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[1].payload, R"("b")");

  manager->recent_lines.clear();
  for (int i = 1; i <= 65; ++i) manager->log(app, std::to_string(i));
  auto lines = manager->recent_lines.snapshot();
  ASSERT_EQ(lines.size(), 64u);
  // Of 65 lines logged the ring keeps the newest 64, so "1" is the one dropped.
  EXPECT_EQ(lines.front(), "2");
  EXPECT_EQ(lines.back(), "65");
}

}  // namespace
}  // namespace velmora

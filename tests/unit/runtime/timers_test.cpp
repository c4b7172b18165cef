/*
 * Tests for a clock that moves only when told to. A sleep started with async_sleep on ManualTimers
 * stays pending, and counted by sleepers(), until advance moves now() to or past its deadline.
 * settle then runs whatever became ready without blocking, so each check sees the state just after
 * an advance. A losing sleep in a parallel group and a sleep pending when the timers are destroyed
 * both end with an error and leave the count. calendar_now follows the system calendar plus the
 * time advanced. wait_for_sleepers lets the test thread move the clock only once a task on a
 * thread pool has begun its sleep.
 */
#include "runtime/manual_timers.hpp"

#include <gtest/gtest.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <memory>
#include <string>
#include <vector>

#include "runtime/runtime.hpp"
#include "unit/runtime/coro_support.hpp"

namespace velmora::runtime {
namespace {

using namespace std::chrono_literals;
using test::settle;
using test::start;

// A sleeper that notes its name when it wakes and its error when it is cut short.
asio::awaitable<void> nap(Timers& timers, Timers::Duration d, std::string name, std::vector<std::string>& log) {
  // as_tuple hands back the error as a value, so a cut-short sleep is logged here instead of being
  // thrown out of the coroutine, where start would rethrow it from poll.
  auto [ec] = co_await timers.async_sleep(d, asio::as_tuple(asio::use_awaitable));
  log.push_back(ec ? name + ":" + ec.message() : name);
}

TEST(ManualTimers, AdvanceWakesDueSleepersEarliestFirst) {
  asio::io_context io;
  ManualTimers timers(io.get_executor());
  std::vector<std::string> log;
  auto t0 = timers.now();
  start(io, nap(timers, 30s, "c", log));
  start(io, nap(timers, 10s, "a", log));
  start(io, nap(timers, 10s, "b", log));
  // A 0 s sleep is due at once, so the first settle wakes it alone and leaves the other three
  // counted by sleepers().
  start(io, nap(timers, 0s, "now", log));
  settle(io);
  EXPECT_EQ(log, std::vector<std::string>{"now"});
  EXPECT_EQ(timers.sleepers(), 3u);

  // At 9 s, "a" and "b" are still one second short of their 10 s deadline, so nothing wakes.
  timers.advance(9s);
  settle(io);
  EXPECT_EQ(log.size(), 1u);

  // Reaching 10 s wakes both; the test expects sleepers with equal deadlines to wake in the order
  // they were started.
  timers.advance(1s);
  settle(io);
  EXPECT_EQ(log, (std::vector<std::string>{"now", "a", "b"}));
  EXPECT_EQ(timers.now(), t0 + 10s);

  // A sleep started now counts from the advanced clock: due at 25 s, before "c" at 30 s.
  start(io, nap(timers, 15s, "d", log));
  settle(io);
  // The clock is now at 24 s, one second before "d" is due at 25 s.
  timers.advance(14s);
  settle(io);
  EXPECT_EQ(log.size(), 3u);
  timers.advance(1s);
  settle(io);
  EXPECT_EQ(log.back(), "d");
  // This moves the clock from 25 s to 30 s, which is the deadline of "c", the last sleeper.
  timers.advance(5s);
  settle(io);
  EXPECT_EQ(log, (std::vector<std::string>{"now", "a", "b", "d", "c"}));
  EXPECT_EQ(timers.sleepers(), 0u);
}

TEST(ManualTimers, ALosingSleepInAParallelGroupIsCancelledAndLeaves) {
  asio::io_context io;
  ManualTimers timers(io.get_executor());
  std::string outcome;
  start(io, [&]() -> asio::awaitable<void> {
    auto [order, slow, fast] = co_await asio::experimental::make_parallel_group(timers.async_sleep(1h, asio::deferred),
                                                                                timers.async_sleep(1s, asio::deferred))
                                   .async_wait(asio::experimental::wait_for_one(), asio::use_awaitable);
    outcome = std::to_string(order[0]) + "|" + slow.message() + "|" + fast.message();
  });
  // The group's two sleeps exist only once the coroutine has run, so they must be settled before
  // the clock is advanced.
  settle(io);
  ASSERT_EQ(timers.sleepers(), 2u);
  // The 1 s sleep wins as member 1, and the group cancels the hour-long one, which also leaves the
  // sleeper count.
  timers.advance(1s);
  settle(io);
  EXPECT_EQ(outcome, "1|Operation canceled|Success");
  EXPECT_EQ(timers.sleepers(), 0u);
}

TEST(ManualTimers, DestructionAbortsPendingSleeps) {
  asio::io_context io;
  auto timers = std::make_unique<ManualTimers>(io.get_executor());
  std::vector<std::string> log;
  start(io, nap(*timers, 1s, "a", log));
  settle(io);
  // Destroying the timers while a sleep is pending aborts it; the following settle runs its
  // handler, which logs the cancellation.
  timers.reset();
  settle(io);
  EXPECT_EQ(log, std::vector<std::string>{"a:Operation canceled"});
}

// Files are dated by the system's calendar; a test ages them by moving the clock.
TEST(ManualTimers, TheCalendarIsTheSystemsMovedOnByTheClock) {
  asio::io_context io;
  ManualTimers timers(io.get_executor());
  const auto before = std::chrono::system_clock::now();
  timers.advance(25h);
  const auto calendar = timers.calendar_now();
  // The lower bound shows the calendar moved by at least the 25 h advanced; the upper bound shows
  // it moved no further than the real time plus 25 h.
  EXPECT_GE(calendar - before, 25h);
  EXPECT_LE(calendar, std::chrono::system_clock::now() + 25h);
}

TEST(ManualTimers, DrivesTasksOnAThreadPool) {
  Runtime rt(2, 1);
  // The task runs on the pool's threads while this thread drives the clock, so the two have to be
  // kept in step.
  ManualTimers timers(rt.executor());
  std::promise<int> woke;
  rt.spawn([](Timers& timers, std::promise<int>& woke) -> asio::awaitable<void> {
    int rounds = 0;
    for (; rounds < 3; ++rounds) co_await timers.sleep(5min);
    woke.set_value(rounds);
  }(timers, woke));
  for (std::size_t round = 0; round < 3; ++round) {
    // A sleep counts from the clock as it stands when it starts. Waiting for the task's next sleep
    // to be registered makes each 5 min advance land on a sleep that is already pending.
    ASSERT_TRUE(timers.wait_for_sleepers(1));
    timers.advance(5min);
  }
  EXPECT_EQ(woke.get_future().get(), 3);
}

}  // namespace
}  // namespace velmora::runtime

/*
 * Tests AsyncMutex, a lock for Asio coroutines whose lock(), async_lock() and try_lock() yield
 * guards, and AsyncLocked, which pairs such a lock with a value reached through its guard.
 * Single-thread tests drive an io_context by hand with start and settle. ManualTimers fires a
 * deadline only when advance is called, so races between a timed wait and a hand-over can be
 * staged step by step. Other tests cover release from another thread, destroying the mutex with
 * waiters queued, and mutual exclusion under a Runtime.
 */
#include "runtime/async_mutex.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/post.hpp>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "runtime/async_locked.hpp"
#include "runtime/manual_timers.hpp"
#include "runtime/runtime.hpp"
#include "unit/runtime/coro_support.hpp"

namespace velmora::runtime {
namespace {

using namespace std::chrono_literals;
using test::settle;
using test::start;
namespace experimental = asio::experimental;

// Takes the lock, notes its name, holds the lock across a suspension, then releases it.
asio::awaitable<void> take_turn(AsyncMutex& m, int name, std::vector<int>& served, int& holders) {
  // The guard is held to the end of the coroutine, across the suspension below.
  auto guard = co_await m.lock();
  ++holders;
  // Records -1 instead of the name when another holder is present, so any overlap shows in served.
  served.push_back(holders == 1 ? name : -1);
  // Suspends while holding the lock, giving other waiters a chance to run if exclusion were
  // broken.
  co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
  --holders;
}

// Races the lock against a sleep; reports "gave up" or "held" and keeps the guard it got, if any.
asio::awaitable<void> wait_with_deadline(AsyncMutex& m, Timers& timers, std::string& outcome, AsyncMutex::Guard& kept) {
  // The group finishes on the first of the two operations to complete and cancels the other. guard
  // is empty when the lock wait lost.
  auto [order, lock_ec, guard, sleep_ec] =
      co_await experimental::make_parallel_group(m.async_lock(asio::deferred), timers.async_sleep(1s, asio::deferred))
          .async_wait(experimental::wait_for_one(), asio::use_awaitable);
  outcome = guard ? "held" : "gave up: " + lock_ec.message();
  kept = std::move(guard);
}

TEST(AsyncMutex, WaitersAreServedInOrderOfArrival) {
  asio::io_context io;
  AsyncMutex m(io.get_executor());
  auto first = m.try_lock();
  ASSERT_TRUE(first);
  std::vector<int> served;
  int holders = 0;
  // Each waiter is settled before the next starts, so arrival order is exactly 0 to 19.
  for (int i = 0; i < 20; ++i) {
    start(io, take_turn(m, i, served, holders));
    settle(io);
  }
  EXPECT_TRUE(served.empty());
  first->unlock();
  settle(io);
  std::vector<int> expected;
  for (int i = 0; i < 20; ++i) expected.push_back(i);
  // Every waiter was served alone and in arrival order.
  EXPECT_EQ(served, expected);
  EXPECT_FALSE(m.is_locked());
}

TEST(AsyncMutex, TryLockNeverOvertakesTheQueue) {
  asio::io_context io;
  AsyncMutex m(io.get_executor());
  auto held = m.try_lock();
  ASSERT_TRUE(held);
  EXPECT_TRUE(m.is_locked());
  EXPECT_FALSE(m.try_lock());

  std::vector<int> served;
  int holders = 0;
  start(io, take_turn(m, 1, served, holders));
  settle(io);
  held->unlock();
  // Handed to the waiter at the unlock, before the waiter has even run.
  EXPECT_TRUE(m.is_locked());
  EXPECT_FALSE(m.try_lock());
  settle(io);
  EXPECT_EQ(served, std::vector<int>{1});
  auto again = m.try_lock();
  // Once the waiter has finished, the lock is free for try_lock again.
  EXPECT_TRUE(again && again->owns_lock());
}

// A held lock with two waiters queued: first one that gives up after a second, then one that takes
// its turn.
class AsyncMutexQueue : public ::testing::Test {
 protected:
  // Members are initialised before this body runs, so held already owns the lock and both waiters
  // queue behind it, quitter first.
  AsyncMutexQueue() {
    start(io, wait_with_deadline(m, timers, quitter, quitter_guard));
    settle(io);
    start(io, take_turn(m, 2, served, holders));
    settle(io);
  }

  asio::io_context io;
  ManualTimers timers{io.get_executor()};
  AsyncMutex m{io.get_executor()};
  std::optional<AsyncMutex::Guard> held = m.try_lock();
  std::string quitter;
  AsyncMutex::Guard quitter_guard;
  std::vector<int> served;
  int holders = 0;
};

TEST_F(AsyncMutexQueue, AWaiterThatGivesUpLeavesTheQueueAndTheNextOneIsServed) {
  // Firing the one-second sleep cancels the quitter's lock wait.
  timers.advance(1s);
  settle(io);
  EXPECT_EQ(quitter, "gave up: Operation canceled");
  EXPECT_TRUE(served.empty());

  held->unlock();
  settle(io);
  EXPECT_EQ(served, std::vector<int>{2});
  // The quitter never received a guard, so the lock went straight from held to waiter 2.
  EXPECT_FALSE(quitter_guard);
  EXPECT_FALSE(m.is_locked());
}

TEST_F(AsyncMutexQueue, AHandOverThatCrossesTheDeadlineIsNotLost) {
  // The deadline fires, then the unlock serves the waiter before the group gets to cancel it: the
  // group still reports the guard, and dropping it passes the lock on.
  timers.advance(1s);
  // The deadline has fired but nothing has run yet, so this unlock reaches the quitter before its
  // cancellation does.
  held->unlock();
  settle(io);
  EXPECT_EQ(quitter, "held");
  // Waiter 2 is still queued behind the guard the quitter kept.
  EXPECT_TRUE(served.empty());
  quitter_guard.unlock();
  settle(io);
  EXPECT_EQ(served, std::vector<int>{2});
}

TEST(AsyncMutex, AGuardReleasedOnAnotherThreadServesTheNextWaiter) {
  asio::io_context io;
  AsyncMutex m(io.get_executor());
  auto held = m.try_lock();
  std::vector<int> served;
  int holders = 0;
  start(io, take_turn(m, 5, served, holders));
  settle(io);
  // The guard is moved into the thread and released there.
  std::thread([g = std::move(*held)]() mutable { g.unlock(); }).join();
  // restart lets io run again after an earlier run ran out of work.
  io.restart();
  io.run_one();  // the hand-over was posted to io from the other thread
  settle(io);
  EXPECT_EQ(served, std::vector<int>{5});
}

TEST(AsyncMutex, DestructionAbortsWaitersAndOutlivingGuardsAreHarmless) {
  asio::io_context io;
  auto m = std::make_unique<AsyncMutex>(io.get_executor());
  auto held = m->try_lock();
  std::string outcome;
  start(io, [&]() -> asio::awaitable<void> {
    auto [ec, guard] = co_await m->async_lock(asio::as_tuple(asio::use_awaitable));
    outcome = guard ? "held" : ec.message();
  });
  settle(io);
  // Destroying the mutex with a waiter queued must complete that waiter with a cancellation.
  m.reset();
  settle(io);
  EXPECT_EQ(outcome, "Operation canceled");
  // Unlocking a guard that outlived its mutex must do nothing harmful.
  held->unlock();
  EXPECT_FALSE(held->owns_lock());
}

TEST(AsyncMutex, OneHolderAtATimeUnderManyThreads) {
  Runtime rt(8, 1);
  AsyncMutex m(rt.executor());
  std::atomic<int> inside{0};
  std::atomic<int> overlaps{0};
  // counter is read, held across a suspension and then written, so any two simultaneous holders
  // would lose an update.
  int counter = 0;  // guarded by m only
  std::atomic<int> finished{0};
  std::promise<void> all_done;
  constexpr int tasks = 200;
  for (int i = 0; i < tasks; ++i) {
    rt.spawn([](AsyncMutex& m, std::atomic<int>& inside, std::atomic<int>& overlaps, int& counter,
                std::atomic<int>& finished, std::promise<void>& all_done) -> asio::awaitable<void> {
      for (int round = 0; round < 5; ++round) {
        auto guard = co_await m.lock();
        if (++inside != 1) ++overlaps;
        int seen = counter;
        co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
        counter = seen + 1;
        --inside;
      }
      if (++finished == tasks) all_done.set_value();
    }(m, inside, overlaps, counter, finished, all_done));
  }
  // Blocks the test thread until all 200 tasks have finished their five rounds.
  all_done.get_future().wait();
  EXPECT_EQ(overlaps.load(), 0);
  // 200 tasks × 5 rounds gives 1000 increments, with none lost.
  EXPECT_EQ(counter, tasks * 5);
  EXPECT_FALSE(m.is_locked());
}

struct FakeSession {
  int generation = 0;
};

TEST(AsyncLocked, GuardsReachTheValueAndCancellationStillWorks) {
  asio::io_context io;
  ManualTimers timers(io.get_executor());
  AsyncLocked<std::optional<FakeSession>> slot(io.get_executor());
  {
    auto g = slot.try_lock();
    ASSERT_TRUE(g);
    // While g is alive, a second try_lock must fail.
    EXPECT_FALSE(slot.try_lock());
    **g = FakeSession{4};
  }
  auto held = slot.try_lock();
  std::string outcome;
  start(io, [&]() -> asio::awaitable<void> {
    auto [order, lock_ec, guard, sleep_ec] =
        co_await experimental::make_parallel_group(slot.async_lock(asio::deferred),
                                                   timers.async_sleep(1s, asio::deferred))
            .async_wait(experimental::wait_for_one(), asio::use_awaitable);
    outcome = guard ? "held" : lock_ec.message();
    // After giving up, the coroutine waits normally and sees generation 4 written through the
    // first guard.
    auto later = co_await slot.lock();
    outcome += "|" + std::to_string((*later)->generation);
  });
  settle(io);
  timers.advance(1s);
  settle(io);
  EXPECT_EQ(outcome, "Operation canceled");
  held->unlock();
  settle(io);
  EXPECT_EQ(outcome, "Operation canceled|4");
  EXPECT_FALSE(slot.is_locked());
}

}  // namespace
}  // namespace velmora::runtime

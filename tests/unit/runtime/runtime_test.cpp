#include "runtime/runtime.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <future>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "runtime/steady_timers.hpp"
#include "util/result.hpp"

namespace velmora::runtime {
namespace {

using namespace std::chrono_literals;

TEST(Runtime, RunBlockingLeavesTheTaskThreadsAndComesBack) {
  Runtime rt(2, 1);
  auto outcome = rt.block_on([](Runtime& rt) -> asio::awaitable<std::string> {
    bool fn_on_task_thread = true;
    std::string text = co_await rt.run_blocking([&] {
      fn_on_task_thread = rt.on_task_thread();
      return std::string("done");
    });
    bool resumed_on_task_thread = rt.on_task_thread();
    co_return text + (fn_on_task_thread ? " on a task thread" : "") +
        (resumed_on_task_thread ? "" : " resumed elsewhere");
  }(rt));
  EXPECT_EQ(outcome, "done");
  EXPECT_FALSE(rt.on_task_thread());
}

TEST(Runtime, RunBlockingCarriesResultsMoveOnlyValuesVoidAndExceptions) {
  Runtime rt(2, 2);
  auto outcome = rt.block_on([](Runtime& rt) -> asio::awaitable<std::string> {
    Result<int> failed = co_await rt.run_blocking([] { return Result<int>(AppError::busy()); });
    std::unique_ptr<int> boxed = co_await rt.run_blocking([] { return std::make_unique<int>(7); });
    int side = 0;
    co_await rt.run_blocking([&] { side = 3; });
    std::string caught;
    try {
      co_await rt.run_blocking([]() -> int { throw std::runtime_error("disk on fire"); });
    } catch (const std::runtime_error& e) {
      caught = e.what();
    }
    co_return failed.error().message() + "|" + std::to_string(*boxed) + "|" + std::to_string(side) + "|" + caught;
  }(rt));
  EXPECT_EQ(outcome, "already connected or connecting|7|3|disk on fire");
}

TEST(Runtime, BlockingWorkDoesNotHoldUpTasks) {
  // One task thread and one blocking thread. While a blocking job waits for a task, that task must
  // still get the task thread.
  Runtime rt(1, 1);
  std::promise<void> job_started;
  std::promise<void> release;
  rt.spawn([](Runtime& rt, std::promise<void>& started, std::shared_future<void> release) -> asio::awaitable<void> {
    // Named, not a temporary: g++ 12 destroys aggregate and closure temporaries of a co_await
    // full-expression twice.
    auto job = [&started, release] {
      started.set_value();
      release.wait();
    };
    co_await rt.run_blocking(std::move(job));
  }(rt, job_started, release.get_future().share()));
  job_started.get_future().wait();
  EXPECT_TRUE(rt.block_on([](std::promise<void>& release) -> asio::awaitable<bool> {
    release.set_value();
    co_return true;
  }(release)));
}

TEST(Runtime, SpawnedTasksRunOnThePool) {
  Runtime rt(3);
  std::atomic<int> done{0};
  std::promise<void> all;
  for (int i = 0; i < 50; ++i) {
    rt.spawn([](std::atomic<int>& done, std::promise<void>& all) -> asio::awaitable<void> {
      if (++done == 50) all.set_value();
      co_return;
    }(done, all));
  }
  all.get_future().wait();
  EXPECT_EQ(done.load(), 50);
}

// A quiet client's clock: every step of a task on the idle strand, its sleeps and a sleep raced against
// a channel of that strand (as a session's end is waited for) included, runs on the one idle thread,
// so a step wakes that thread alone and none of the task pool's.
TEST(Runtime, IdleTasksAndTheirSleepsStayOnOneThreadOutsideTheTaskPool) {
  Runtime rt(4, 1);
  struct Seen {
    std::set<std::thread::id> threads;
    bool on_task_thread = false;
  };
  std::promise<Seen> finished;
  rt.spawn_idle([](Runtime& rt, std::promise<Seen>& finished) -> asio::awaitable<void> {
    Seen seen;
    auto note = [&] {
      seen.threads.insert(std::this_thread::get_id());
      seen.on_task_thread = seen.on_task_thread || rt.on_task_thread();
    };
    using Channel = asio::experimental::concurrent_channel<void(boost::system::error_code)>;
    Channel end(rt.idle_executor());
    for (int step = 0; step < 20; ++step) {
      note();
      co_await rt.idle_timers().sleep(1ms);
      note();
      co_await asio::experimental::make_parallel_group(rt.idle_timers().async_sleep(1ms, asio::deferred),
                                                       end.async_receive(asio::deferred))
          .async_wait(asio::experimental::wait_for_one(), asio::use_awaitable);
    }
    note();
    finished.set_value(std::move(seen));
  }(rt, finished));
  Seen seen = finished.get_future().get();
  EXPECT_EQ(seen.threads.size(), 1u);
  EXPECT_FALSE(seen.on_task_thread);
}

TEST(Runtime, ShutdownDestroysSuspendedTasksAndIsIdempotent) {
  auto rt = std::make_unique<Runtime>(2, 1);
  auto alive = std::make_shared<int>(0);
  std::promise<void> started;
  rt->spawn([](Runtime& rt, std::shared_ptr<int> alive, std::promise<void>& started) -> asio::awaitable<void> {
    started.set_value();
    co_await rt.timers().sleep(24h);
    ++*alive;
  }(*rt, alive, started));
  started.get_future().wait();
  rt->shutdown();
  rt->shutdown();
  rt.reset();
  EXPECT_EQ(alive.use_count(), 1);
  EXPECT_EQ(*alive, 0);
}

// A task on the idle strand waiting for one on the task pool holds work on the idle pool from the task
// pool's handlers, and a task waiting for an idle sleep the reverse; whichever pool goes first, the
// other's handlers must not reach into it (the sanitizers see the freed pool).
TEST(Runtime, TasksWaitingAcrossPoolsAreDestroyedWithTheRuntime) {
  auto rt = std::make_unique<Runtime>(2, 1);
  auto alive = std::make_shared<int>(0);
  std::promise<void> idle_waits;
  std::promise<void> task_waits;
  rt->spawn_idle([](Runtime& rt, std::shared_ptr<int> alive, std::promise<void>& waits) -> asio::awaitable<void> {
    auto sleeper = [](Runtime& rt, std::promise<void>& waits) -> asio::awaitable<void> {
      waits.set_value();
      co_await rt.timers().sleep(24h);
    };
    co_await asio::co_spawn(asio::make_strand(rt.executor()), sleeper(rt, waits), asio::use_awaitable);
    ++*alive;
  }(*rt, alive, idle_waits));
  rt->spawn([](Runtime& rt, std::shared_ptr<int> alive, std::promise<void>& waits) -> asio::awaitable<void> {
    auto sleeper = [](Runtime& rt, std::promise<void>& waits) -> asio::awaitable<void> {
      waits.set_value();
      co_await rt.idle_timers().sleep(24h);
    };
    co_await asio::co_spawn(rt.idle_executor(), sleeper(rt, waits), asio::use_awaitable);
    ++*alive;
  }(*rt, alive, task_waits));
  idle_waits.get_future().wait();
  task_waits.get_future().wait();
  rt.reset();
  EXPECT_EQ(alive.use_count(), 1);
  EXPECT_EQ(*alive, 0);
}

// The first member of each race is ready at once, so the race can end and its task go on to the next
// one while the thread that started the race is still registering it. The task's own continuations
// and the members' cancellations must never run side by side; under the sanitizers a slot written from
// two threads shows as a freed or foreign cancellation handler.
TEST(Runtime, RacesInsideATaskEndWhileTheyAreStillBeingStarted) {
  using namespace asio::experimental::awaitable_operators;
  using Channel = asio::experimental::concurrent_channel<void(boost::system::error_code, int)>;
  constexpr int kRaces = 400;
  Runtime rt(4, 1);
  auto racer = [](std::shared_ptr<Channel> ready, std::shared_ptr<Channel> never) -> asio::awaitable<int> {
    auto forever = [](std::shared_ptr<Channel> never) -> asio::awaitable<void> {
      co_await never->async_receive(asio::as_tuple(asio::use_awaitable));
    };
    int won = 0;
    for (int i = 0; i < kRaces; ++i) {
      ready->try_send(boost::system::error_code{}, i);
      auto first = co_await (ready->async_receive(asio::as_tuple(asio::use_awaitable)) || forever(never));
      if (first.index() == 0 && !std::get<0>(std::get<0>(first))) ++won;
    }
    co_return won;
  };
  const auto never = std::make_shared<Channel>(rt.executor(), 0);
  auto channel = [&] { return std::make_shared<Channel>(rt.executor(), 1); };
  // Under a parallel group of its own, each racer's slot is connected, as the slot of a branch of a
  // network test is.
  auto [a, b, c] =
      rt.block_on([](auto racer, std::shared_ptr<Channel> a, std::shared_ptr<Channel> b, std::shared_ptr<Channel> c,
                     std::shared_ptr<Channel> never) -> asio::awaitable<std::tuple<int, int, int>> {
        co_return co_await (racer(a, never) && racer(b, never) && racer(c, never));
      }(racer, channel(), channel(), channel(), never));
  EXPECT_EQ(a + b + c, 3 * kRaces);
}

TEST(SteadyTimers, SleepsAndIsCancelledByAParallelGroup) {
  Runtime rt(2, 1);
  auto outcome = rt.block_on([](Timers& timers) -> asio::awaitable<std::string> {
    auto before = timers.now();
    co_await timers.sleep(1ms);
    bool moved = timers.now() >= before + 1ms;
    auto [order, long_ec, short_ec] =
        co_await asio::experimental::make_parallel_group(timers.async_sleep(24h, asio::deferred),
                                                         timers.async_sleep(0ms, asio::deferred))
            .async_wait(asio::experimental::wait_for_one(), asio::use_awaitable);
    co_return std::string(moved ? "moved" : "stuck") + "|" + std::to_string(order[0]) + "|" + long_ec.message() + "|" +
        (short_ec ? short_ec.message() : "ok");
  }(rt.timers()));
  EXPECT_EQ(outcome, "moved|1|Operation canceled|ok");
}

// A parallel group emits to every member that has not yet reported, including one whose timer already
// fired and is gone by the time the signal arrives.
TEST(SteadyTimers, ACancellationReachesOnlyALiveSleep) {
  asio::io_context io;
  SteadyTimers timers(io.get_executor());
  std::vector<std::string> log;
  asio::cancellation_signal ended_signal;
  asio::cancellation_signal sleeping_signal;
  auto note = [&log](std::string name) {
    return [&log, name](boost::system::error_code ec) { log.push_back(name + ":" + (ec ? ec.message() : "ok")); };
  };
  timers.async_sleep(0ms, asio::bind_cancellation_slot(ended_signal.slot(), note("ended")));
  timers.async_sleep(24h, asio::bind_cancellation_slot(sleeping_signal.slot(), note("sleeping")));
  while (log.empty()) io.run_one();
  ended_signal.emit(asio::cancellation_type::terminal);
  sleeping_signal.emit(asio::cancellation_type::terminal);
  io.run();
  EXPECT_EQ(log, (std::vector<std::string>{"ended:ok", "sleeping:Operation canceled"}));
}

TEST(RuntimeDeathTest, AnExceptionEscapingATaskIsFatalAndRunsTheCrashHook) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        set_crash_hook([] { std::fputs("crash hook ran\n", stderr); });
        Runtime rt(2, 1);
        rt.spawn([]() -> asio::awaitable<void> {
          throw std::logic_error("session slot poisoned");
          co_return;
        }());
        std::this_thread::sleep_for(1h);
      },
      "crash hook ran\nvelmora: fatal: a task ended with an exception: session slot poisoned\n");
}

}  // namespace
}  // namespace velmora::runtime

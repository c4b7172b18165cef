/*
 * Checks async_wait_exit, the asynchronous wait for a spawned Child's exit, in three settings:
 * awaited from a coroutine on a Runtime, left pending when that Runtime is destroyed, and raced
 * against a manual timer in a parallel group. Each child is a shell running cat on a pipe whose
 * write end the test holds, then exiting with 4, so the test decides when the child ends by
 * dropping that end.
 */
#include <gtest/gtest.h>
#include <signal.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/io_context.hpp>
#include <future>
#include <string>

#include "platform/process_async.hpp"
#include "runtime/manual_timers.hpp"
#include "runtime/runtime.hpp"

namespace velmora::platform {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

SpawnOptions cat_reading_a_pipe() {
  SpawnOptions o;
  o.program = "/bin/sh";
  o.args = {"-c", "cat >/dev/null; exit 4"};
  o.in = Stdio::Pipe;
  return o;
}

TEST(ProcessExitWait, ACoroutineWaitsForTheExit) {
  runtime::Runtime rt(2, 1);
  auto child = spawn(cat_reading_a_pipe());
  ASSERT_TRUE(child.ok());
  auto in = (*child)->take_stdin();
  // Set just before the coroutine awaits, so stdin is closed, and the child allowed to exit, only
  // once the wait is about to be pending.
  std::promise<void> waiting;
  auto status = std::async(std::launch::async, [&] {
    return rt.block_on([](asio::any_io_executor ex, std::shared_ptr<Child> c,
                          std::promise<void>& waiting) -> asio::awaitable<ExitStatus> {
      auto wait = async_wait_exit(ex, c, asio::use_awaitable);
      waiting.set_value();
      co_return co_await std::move(wait);
    }(rt.executor(), *child, waiting));
  });
  waiting.get_future().wait();
  // Closing the write end ends cat, and the shell exits with 4.
  in.reset();
  // ExitStatus{4, 0} is exit code 4 and no signal.
  EXPECT_EQ(status.get(), (ExitStatus{4, 0}));
  // An ended child completes a new wait at once.
  EXPECT_EQ(rt.block_on(async_wait_exit(rt.executor(), *child, asio::use_awaitable)), (ExitStatus{4, 0}));
}

// Marks the end of the coroutine frame that holds it.
struct FrameEnd {
  bool& ended;
  // Runs when the frame is destroyed, whether the coroutine finished or was dropped while
  // suspended.
  ~FrameEnd() { ended = true; }
};

// The child outlives the runtime its waiter ran on: the pending wait goes with the runtime, so the
// child's later exit posts onto nothing that has been freed.
TEST(ProcessExitWait, AWaitPendingWhenItsRuntimeEndsGoesWithIt) {
  auto child = spawn(cat_reading_a_pipe());
  ASSERT_TRUE(child.ok());
  auto in = (*child)->take_stdin();
  bool frame_ended = false;
  {
    runtime::Runtime rt(2, 1);
    std::promise<void> waiting;
    rt.spawn([](asio::any_io_executor ex, std::shared_ptr<Child> c, std::promise<void>& waiting,
                bool& frame_ended) -> asio::awaitable<void> {
      FrameEnd end{frame_ended};
      waiting.set_value();
      co_await async_wait_exit(ex, c, asio::use_awaitable);
    }(rt.executor(), *child, waiting, frame_ended));
    // The runtime's shutdown joins the task thread, which leaves the coroutine suspended in the wait.
    waiting.get_future().wait();
  }
  // The frame went with the runtime although the child had not exited, so the pending wait did not
  // keep it alive.
  EXPECT_TRUE(frame_ended);
  in.reset();
  // A blocking wait still works on the same Child after the dropped asynchronous wait.
  EXPECT_EQ((*child)->wait(), (ExitStatus{4, 0}));
}

TEST(ProcessExitWait, AWaitThatLosesARaceIsCancelledAndAnotherWaitStillWorks) {
  asio::io_context io;
  // Time moves only on advance, so the 10 s sleep completes without real waiting.
  runtime::ManualTimers timers(io.get_executor());
  auto child = spawn(cat_reading_a_pipe());
  ASSERT_TRUE(child.ok());
  auto in = (*child)->take_stdin();
  std::string outcome;
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        // wait_for_one cancels the other operation once one finishes; order[0] of 1 means the
        // sleep won and the exit wait ended with operation_canceled.
        auto [order, exit_ec, status, sleep_ec] =
            co_await asio::experimental::make_parallel_group(async_wait_exit(io.get_executor(), *child, asio::deferred),
                                                             timers.async_sleep(10s, asio::deferred))
                .async_wait(asio::experimental::wait_for_one(), asio::use_awaitable);
        outcome = std::to_string(order[0]) + "|" + exit_ec.message();
        EXPECT_TRUE((*child)->kill().ok());
        auto [ec, after_kill] =
            co_await async_wait_exit(io.get_executor(), *child, asio::as_tuple(asio::use_awaitable));
        outcome += "|" + std::to_string(after_kill.signal);
      },
      [](std::exception_ptr e) {
        if (e) std::rethrow_exception(e);
      });
  // poll runs the coroutine to its first suspension, wait_for_sleepers(1) confirms the sleep is
  // registered, advance fires it, and run finishes the rest, including the wait after the kill.
  io.poll();
  ASSERT_TRUE(timers.wait_for_sleepers(1));
  timers.advance(10s);
  io.run();
  // The timer won, the exit wait was cancelled, and a later wait still reports SIGKILL.
  EXPECT_EQ(outcome, "1|Operation canceled|" + std::to_string(SIGKILL));
}

}  // namespace
}  // namespace velmora::platform

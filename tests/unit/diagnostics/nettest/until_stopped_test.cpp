#include "diagnostics/nettest/until_stopped.hpp"

#include <gtest/gtest.h>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <memory>
#include <optional>
#include <string>
#include <tuple>

#include "diagnostics/nettest/stop_signal.hpp"
#include "runtime/runtime.hpp"

namespace velmora::nettest {
namespace {

namespace asio = boost::asio;

asio::awaitable<int> ready(int value) { co_return value; }

asio::awaitable<int> never_ends(runtime::Runtime& runtime) {
  co_await runtime.timers().sleep(std::chrono::hours(24));
  co_return 0;
}

TEST(UntilStopped, GivesTheResultOrNoneOnceStopped) {
  runtime::Runtime rt(2, 1);
  struct Case {
    const char* name;
    bool stopped_before;
    bool task_ends;
    std::optional<int> expected;
  };
  const Case cases[] = {
      {"a task that ends, not stopped", false, true, 7},
      {"a task that never ends, stopped", true, false, std::nullopt},
  };
  for (const Case& c : cases) {
    auto stop = std::make_shared<StopSignal>(rt.executor());
    if (c.stopped_before) stop->request();
    auto task = c.task_ends ? ready(7) : never_ends(rt);
    EXPECT_EQ(rt.block_on(until_stopped(rt, stop, std::move(task))), c.expected) << c.name;
  }
}

// The waits of a run sit inside a parallel group of the run, and the stop comes from another thread
// while the measured tasks are finishing: every wait must end, with the result or with none, and no
// wait's cancellation may reach one that has already moved on (the sanitizers see that).
TEST(UntilStopped, AStopArrivingWhileTasksFinishEndsEveryWait) {
  constexpr int kWaits = 150;
  runtime::Runtime rt(4, 1);
  auto waits = [](runtime::Runtime& rt, std::shared_ptr<StopSignal> stop) -> asio::awaitable<std::string> {
    int ended = 0;
    for (int i = 0; i < kWaits; ++i) {
      if (i == kWaits / 3) {
        rt.spawn([](std::shared_ptr<StopSignal> stop) -> asio::awaitable<void> {
          stop->request();
          co_return;
        }(stop));
      }
      (void)co_await until_stopped(rt, stop, ready(i));
      ++ended;
    }
    co_await stop->wait();
    const bool after_stop = (co_await until_stopped(rt, stop, never_ends(rt))).has_value();
    co_return std::to_string(ended) + (after_stop ? " ended, then a result" : " ended, then none");
  };
  for (int round = 0; round < 4; ++round) {
    auto stop = std::make_shared<StopSignal>(rt.executor());
    auto [first, second] =
        rt.block_on([](auto waits, runtime::Runtime& rt,
                       std::shared_ptr<StopSignal> stop) -> asio::awaitable<std::tuple<std::string, std::string>> {
          using namespace asio::experimental::awaitable_operators;
          co_return co_await (waits(rt, stop) && waits(rt, stop));
        }(waits, rt, stop));
    EXPECT_EQ(first, "150 ended, then none");
    EXPECT_EQ(second, "150 ended, then none");
  }
}

}  // namespace
}  // namespace velmora::nettest

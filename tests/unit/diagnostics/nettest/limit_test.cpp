#include "diagnostics/nettest/limit.hpp"

#include <gtest/gtest.h>

#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <vector>

#include "runtime/manual_timers.hpp"
#include "runtime/runtime.hpp"

namespace velmora::nettest {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

// Whether the limit has passed after each move of the clock. A move completes the sleeps it makes due
// on the strand; the post after it runs once they have.
asio::awaitable<std::vector<bool>> passed_after_moves(runtime::ManualTimers& clock,
                                                      std::vector<runtime::Timers::Duration> moves,
                                                      std::size_t floor_after, milliseconds floor) {
  auto strand = co_await asio::this_coro::executor;
  Limit limit(clock, strand, 100ms);
  std::vector<bool> passed;
  for (std::size_t i = 0; i < moves.size(); ++i) {
    if (i == floor_after) limit.at_least(floor);
    clock.advance(moves[i]);
    co_await asio::post(strand, asio::use_awaitable);
    passed.push_back(limit.passed());
  }
  co_return passed;
}

TEST(Limit, PassesAtItsLengthUnlessTheFloorGivesTheStepMore) {
  runtime::Runtime rt(2, 1);
  runtime::ManualTimers clock(rt.executor());
  struct Case {
    const char* name;
    std::size_t floor_after;
    milliseconds floor;
    std::vector<bool> expected;
  };
  // Moves of 95, 10 and 10 ms.
  const Case cases[] = {
      {"no floor", 3, 0ms, {false, true, true}},
      {"a floor above what is left", 1, 20ms, {false, false, true}},
      {"a floor below what is left", 1, 2ms, {false, true, true}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(rt.block_on(passed_after_moves(clock, {95ms, 10ms, 10ms}, c.floor_after, c.floor)), c.expected) << c.name;
  }
}

}  // namespace
}  // namespace velmora::nettest

/*
 * Tests place_connect_time, which times a TCP connect to one place's server and gives its
 * milliseconds, or no time when the connect is refused or the limit passes. Both tests run on
 * ManualTimers, so the 500 ms limit and the measured time move only when the test advances the
 * clock. A connect that completes at once therefore reads 0 ms.
 */
#include "connection/place_timing.hpp"

#include <gtest/gtest.h>

#include <future>

#include "runtime/manual_timers.hpp"
#include "runtime/runtime.hpp"
#include "support/ports.hpp"
#include "support/tcp_server.hpp"

namespace velmora {
namespace {

// The timings run on a clock that only the test moves, so a busy machine cannot push a connect past
// the limit.
class PlaceTiming : public ::testing::Test {
 protected:
  PlaceTime time(std::string place, std::string host, std::uint16_t port) {
    return runtime.block_on(place_connect_time(std::move(place), std::move(host), port, clock, kLimit));
  }

  static constexpr std::chrono::milliseconds kLimit{500};
  runtime::Runtime runtime{2, 1};
  runtime::ManualTimers clock{runtime.executor()};
};

TEST_F(PlaceTiming, AnAnsweringServerGetsATimeAndAClosedPortNone) {
  test::TcpServer open([](test::TcpConnection&) {});
  PlaceTime answered = time("Oslo", "127.0.0.1", open.port());
  EXPECT_EQ(answered, (PlaceTime{"Oslo", 0}));

  test::RefusingPort closed;
  EXPECT_EQ(time("Rome", "localhost", closed.port()), (PlaceTime{"Rome", std::nullopt}));
}

TEST_F(PlaceTiming, AServerThatNeverCompletesTheHandshakeGetsNoTimeOnceTheLimitPasses) {
  test::StalledListener full;
  // The timing blocks on a stalled handshake, so it runs on its own thread while this thread
  // drives the clock.
  auto result = std::async(std::launch::async, [&] { return time("Bern", "127.0.0.1", full.port()); });
  ASSERT_TRUE(clock.wait_for_sleepers(1));
  // The connect's timeout is the one sleeper; stopping 1 ms short of 500 ms shows that the limit
  // has not fired early.
  clock.advance(kLimit - std::chrono::milliseconds(1));
  EXPECT_EQ(clock.sleepers(), 1u) << "the limit passed early";
  // The last millisecond reaches the limit, and the stalled connect yields no time.
  clock.advance(std::chrono::milliseconds(1));
  EXPECT_EQ(result.get(), (PlaceTime{"Bern", std::nullopt}));
}

}  // namespace
}  // namespace velmora

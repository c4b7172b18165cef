#include "diagnostics/monitor/clock_offset.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace velmora {
namespace {

using namespace std::chrono_literals;

TEST(ClockOffset, IsTheServerAheadOfThisComputer) {
  const auto at = [](std::int64_t s) { return std::chrono::system_clock::time_point(std::chrono::seconds(s)); };
  net::HttpResponse reply;
  reply.headers = {{"date", "Tue, 15 Nov 1994 08:12:31 GMT"}};
  EXPECT_EQ(clock_offset_from_date(reply, at(784887091)), 60);
  EXPECT_EQ(clock_offset_from_date(reply, at(784887151) + 999ms), 0);  // this clock's seconds round down
  EXPECT_EQ(clock_offset_from_date(reply, at(784887211)), -60);
  EXPECT_EQ(clock_offset_from_date(reply, at(-1)), std::nullopt);  // a clock before 1970
  EXPECT_EQ(clock_offset_from_date(net::HttpResponse{}, at(0)), std::nullopt);

  // The zone is not read; a value with a byte that is not visible ASCII is not read at all.
  reply.headers = {{"date", "Tue, 15 Nov 1994 08:12:31 PST"}};
  EXPECT_EQ(clock_offset_from_date(reply, at(784887091)), 60);
  reply.headers = {{"date", "Tue, 15 Nov 1994 08:12:31 GM\xc3\xa9"}};
  EXPECT_EQ(clock_offset_from_date(reply, at(784887091)), std::nullopt);

  // The most negative server time minus a present-day clock leaves the signed range.
  reply.headers = {{"date", "Tue, 1 Jan 1970 00:00:-9223372036854775808 GMT"}};
  EXPECT_EQ(clock_offset_from_date(reply, at(0)), std::numeric_limits<std::int64_t>::min());
  EXPECT_EQ(clock_offset_from_date(reply, at(1)), std::nullopt);
}

}  // namespace
}  // namespace velmora

#include "diagnostics/monitor/clock_offset.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace velmora {
namespace {

using namespace std::chrono_literals;

TEST(HttpDate, ReadsTheFieldsItNeedsAndNothingElse) {
  struct Case {
    const char* value;
    std::optional<std::int64_t> seconds;
  };
  const Case cases[] = {
      {"Tue, 15 Nov 1994 08:12:31 GMT", 784887151},
      {"Xyz,\t15   Nov 1994 08:12:31 PST and more", 784887151},  // weekday and zone are not read
      {"Tue, +15 Nov +1994 +08:12:31:99 GMT", 784887151},        // signs; pieces after the seconds ignored
      {"Tue, 32 Dec 1969 24:00:00 GMT", 86400},                  // no field is range-checked
      {"Thu, 01 Jan 1970 00:00:00 GMT", 0},
      {"Wed, 31 Dec -0001 00:00:00 GMT", -62167305600},
      {"Tue, 15 nov 1994 08:12:31 GMT", std::nullopt},  // month case counts
      {"Tue, 15 Nov 1994 GMT", std::nullopt},
      {"Tue, 15 Nov 1994", std::nullopt},
      {"Tue, 15 Nov 1994 08:12 GMT", std::nullopt},
      {"Tue, + Nov 1994 08:12:31 GMT", std::nullopt},
      {"Tue, 1x Nov 1994 08:12:31 GMT", std::nullopt},
      {"Tue, 15 Nov 1994 08:12:31 G\x7fT", std::nullopt},
      {"Tue, 15 Nov 1994 08:12:31 GM\xc3\xa9", std::nullopt},
      // Values a server may send that would overflow the arithmetic give no date.
      {"Tue, 15 Nov 9223372036854775807 08:12:31 GMT", std::nullopt},
      {"Tue, 15 Nov -9223372036854775808 08:12:31 GMT", std::nullopt},
      {"Tue, 9223372036854775807 Nov 1994 00:00:00 GMT", std::nullopt},
      {"Tue, 15 Nov 1994 9223372036854775807:00:00 GMT", std::nullopt},
      {"Tue, 15 Nov 1994 00:00:9223372036854775807 GMT", std::nullopt},
      {"Tue, 15 Nov 1994 00:00:99999999999999999999 GMT", std::nullopt},
      {"Tue, 31 Dec 292277026596 00:00:00 GMT", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(http_date_seconds(c.value), c.seconds) << c.value;
}

TEST(ClockOffset, IsTheServerAheadOfThisComputer) {
  const auto at = [](std::int64_t s) { return std::chrono::system_clock::time_point(std::chrono::seconds(s)); };
  net::HttpResponse reply;
  reply.headers = {{"date", "Tue, 15 Nov 1994 08:12:31 GMT"}};
  EXPECT_EQ(clock_offset_from_date(reply, at(784887091)), 60);
  EXPECT_EQ(clock_offset_from_date(reply, at(784887151) + 999ms), 0);  // this clock's seconds round down
  EXPECT_EQ(clock_offset_from_date(reply, at(784887211)), -60);
  EXPECT_EQ(clock_offset_from_date(reply, at(-1)), std::nullopt);  // a clock before 1970
  EXPECT_EQ(clock_offset_from_date(net::HttpResponse{}, at(0)), std::nullopt);

  // The most negative server time minus a present-day clock leaves the signed range.
  reply.headers = {{"date", "Tue, 1 Jan 1970 00:00:-9223372036854775808 GMT"}};
  EXPECT_EQ(clock_offset_from_date(reply, at(0)), std::numeric_limits<std::int64_t>::min());
  EXPECT_EQ(clock_offset_from_date(reply, at(1)), std::nullopt);
}

}  // namespace
}  // namespace velmora

/*
 * Checks that parse_http_date reads only the "day, DD Mon YYYY HH:MM:SS GMT" form into signed
 * seconds since 1970, and returns nullopt for anything else or on overflow.
 */
#include <gtest/gtest.h>

#include <limits>

#include "diagnostics/nettest/http_date.hpp"

namespace velmora::nettest {
namespace {

TEST(ParseHttpDate, ReadsThePreferredFormOnly) {
  // The day name is not checked, runs of spaces are allowed, and a leading '+' on a number is
  // accepted. Dates before 1970 give negative seconds. The two-digit dashed form, a lower-case
  // month, a zone other than GMT, and a time with too few, too many or non-digit fields are
  // refused.
  const std::pair<const char*, std::optional<std::int64_t>> table[] = {
      {"Sun, 06 Nov 1994 08:49:37 GMT", 784111777},
      {"Thu, 01 Jan 1970 00:00:00 GMT", 0},
      {"Mon,  29   Feb 2016 12:00:00 GMT", 1456747200},
      {"Wed, 31 Dec 1969 23:59:59 GMT", -1},
      {"x, +06 Nov +1994 +08:49:37 GMT", 784111777},
      {"Sun, 06-Nov-94 08:49:37 GMT", std::nullopt},
      {"Sun, 06 nov 1994 08:49:37 GMT", std::nullopt},
      {"Sun, 06 Nov 1994 08:49:37 UTC", std::nullopt},
      {"Sun, 06 Nov 1994 08:49 GMT", std::nullopt},
      {"Sun, 06 Nov 1994 08:49:37:01 GMT", std::nullopt},
      {"Sun, 06 Nov 1994 08:4x:37 GMT", std::nullopt},
  };
  for (const auto& [text, seconds] : table) EXPECT_EQ(parse_http_date(text), seconds) << text;
}

TEST(ParseHttpDate, NumbersOutOfRangeAreTakenAsTheyAreButOverflowIsRefused) {
  // 32 Dec 1969 rolls over to 1 Jan 1970, which is second 0, and second 60 adds one minute: 60.
  EXPECT_EQ(parse_http_date("x, 32 Dec 1969 00:00:60 GMT"), 60);
  // The largest int64 as a year, day or hour overflows when it is turned into seconds; a negative
  // year of that size does too.
  const std::string huge = std::to_string(std::numeric_limits<std::int64_t>::max());
  EXPECT_EQ(parse_http_date("x, 01 Jan " + huge + " 00:00:00 GMT"), std::nullopt);
  EXPECT_EQ(parse_http_date("x, " + huge + " Jan 1970 00:00:00 GMT"), std::nullopt);
  EXPECT_EQ(parse_http_date("x, 01 Jan 1970 " + huge + ":00:00 GMT"), std::nullopt);
  EXPECT_EQ(parse_http_date("x, 01 Mar -" + huge + " 00:00:00 GMT"), std::nullopt);
}

}  // namespace
}  // namespace velmora::nettest

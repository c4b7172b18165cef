#include "net/http_date.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <string>

namespace velmora::net {
namespace {

using Form = HttpDateForm;

// The network test reads the preferred form only; the debug monitor reads the same fields but
// ignores the zone and time pieces after the seconds. Everything else is shared.
TEST(ReadHttpDate, BothFormsOnOneTable) {
  const std::string huge = std::to_string(std::numeric_limits<std::int64_t>::max());
  struct Case {
    std::string text;
    std::optional<std::int64_t> preferred;
    std::optional<std::int64_t> lenient;
  };
  const Case cases[] = {
      {"Sun, 06 Nov 1994 08:49:37 GMT", 784111777, 784111777},
      {"Tue, 15 Nov 1994 08:12:31 GMT", 784887151, 784887151},
      {"Thu, 01 Jan 1970 00:00:00 GMT", 0, 0},
      {"Wed, 31 Dec 1969 23:59:59 GMT", -1, -1},
      {"Mon,  29   Feb 2016\t12:00:00 GMT", 1456747200, 1456747200},
      {"Wed, 31 Dec -0001 00:00:00 GMT", -62167305600, -62167305600},
      {"x, +06 Nov +1994 +08:49:37 GMT", 784111777, 784111777},
      // No field is range-checked: a day 32 or an hour 24 carries over.
      {"x, 32 Dec 1969 00:00:60 GMT", 60, 60},
      {"Tue, 32 Dec 1969 24:00:00 GMT", 86400, 86400},
      // The zone and extra time pieces: only the lenient form lets them pass.
      {"Tue, 15 Nov 1994 08:12:31 PST", std::nullopt, 784887151},
      {"Tue, 15 Nov 1994 08:12:31 UTC", std::nullopt, 784887151},
      {"Tue, 15 Nov 1994 08:12:31", std::nullopt, 784887151},
      {"Tue, 15 Nov 1994 08:12:31 GMT and more", std::nullopt, 784887151},
      {"Tue, 15 Nov 1994 08:12:31:99 GMT", std::nullopt, 784887151},
      {"Tue, 15 Nov 1994 08:12:31: GMT", std::nullopt, 784887151},
      // Refused by both.
      {"Sun, 06-Nov-94 08:49:37 GMT", std::nullopt, std::nullopt},
      {"Sun, 06 nov 1994 08:49:37 GMT", std::nullopt, std::nullopt},
      {"Sun, 06 Nov 1994 08:49 GMT", std::nullopt, std::nullopt},
      {"Sun, 06 Nov 1994 GMT", std::nullopt, std::nullopt},
      {"Sun, 06 Nov 1994 08:4x:37 GMT", std::nullopt, std::nullopt},
      {"Sun, + Nov 1994 08:49:37 GMT", std::nullopt, std::nullopt},
      {"Sun, +-6 Nov 1994 08:49:37 GMT", std::nullopt, std::nullopt},
      {"Sun, 06 Nov 1994 08::37 GMT", std::nullopt, std::nullopt},
      {"", std::nullopt, std::nullopt},
      // Numbers beyond 64 bits, and results that would not fit them.
      {"x, 01 Jan 1970 00:00:99999999999999999999 GMT", std::nullopt, std::nullopt},
      {"x, 01 Jan " + huge + " 00:00:00 GMT", std::nullopt, std::nullopt},
      {"x, " + huge + " Jan 1970 00:00:00 GMT", std::nullopt, std::nullopt},
      {"x, 01 Jan 1970 " + huge + ":00:00 GMT", std::nullopt, std::nullopt},
      {"x, 01 Mar -" + huge + " 00:00:00 GMT", std::nullopt, std::nullopt},
      {"x, 31 Dec 292277026596 00:00:00 GMT", std::nullopt, std::nullopt},
      {"x, 01 Jan 1970 00:00:" + huge + " GMT", std::numeric_limits<std::int64_t>::max(),
       std::numeric_limits<std::int64_t>::max()},
      {"x, 01 Jan 1970 00:00:-9223372036854775808 GMT", std::numeric_limits<std::int64_t>::min(),
       std::numeric_limits<std::int64_t>::min()},
      // Steps that leave 64 bits on the way are fine when the sum fits.
      {"x, 01 Jan 1970 " + huge + ":-" + huge + ":00 GMT", std::nullopt, std::nullopt},
      {"x, 01 Jan 1970 2562047788015216:-153722867280912960:0 GMT", 0, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(read_http_date(c.text, Form::Preferred), c.preferred) << c.text;
    EXPECT_EQ(read_http_date(c.text, Form::Lenient), c.lenient) << c.text;
  }
}

TEST(ReadHttpDate, OnlyVisibleTextIsFitToRead) {
  EXPECT_TRUE(is_visible_header_text("Tue,\t15 Nov 1994 08:12:31 GMT"));
  EXPECT_FALSE(is_visible_header_text("Tue, 15 Nov 1994 08:12:31 G\x7fT"));
  EXPECT_FALSE(is_visible_header_text("Tue, 15 Nov 1994 08:12:31 GM\xc3\xa9"));
  EXPECT_FALSE(is_visible_header_text("Tue, 15 Nov 1994\n08:12:31 GMT"));
}

}  // namespace
}  // namespace velmora::net

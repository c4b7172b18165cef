#pragma once
#include <cstdio>
#include <string>
#include <string_view>

#include "fuzz/require.hpp"
#include "net/http_date.hpp"

// What must hold for any "date" header value. Shared by the fuzz target and the unit test that
// replays its corpus.
namespace velmora::fuzz {

// The preferred form of a time between the years 0 and 9999.
inline std::string imf_fixdate(std::int64_t seconds) {
  static const char* const weekdays[] = {"Thu", "Fri", "Sat", "Sun", "Mon", "Tue", "Wed"};
  static const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                       "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const std::int64_t days = seconds >= 0 ? seconds / 86400 : (seconds - 86399) / 86400;
  const std::int64_t in_day = seconds - days * 86400;
  // Civil date from days since 1970, by the era method.
  const std::int64_t z = days + 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const std::int64_t doe = z - era * 146097;
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::int64_t mp = (5 * doy + 2) / 153;
  const std::int64_t day = doy - (153 * mp + 2) / 5 + 1;
  const std::int64_t month = mp < 10 ? mp + 3 : mp - 9;
  const std::int64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);
  char text[64];
  std::snprintf(text, sizeof text, "%s, %02lld %s %04lld %02lld:%02lld:%02lld GMT", weekdays[((days % 7) + 7) % 7],
                static_cast<long long>(day), months[month - 1], static_cast<long long>(year),
                static_cast<long long>(in_day / 3600), static_cast<long long>(in_day / 60 % 60),
                static_cast<long long>(in_day % 60));
  return text;
}

inline void check_http_date(std::string_view text) {
  using net::HttpDateForm;
  const auto preferred = net::read_http_date(text, HttpDateForm::Preferred);
  const auto lenient = net::read_http_date(text, HttpDateForm::Lenient);
  require(!preferred || lenient == preferred, "the lenient form reads every preferred date the same");
  if (!lenient) return;
  // 0000-01-01 to 9999-12-31: the dates the preferred form writes with four-digit years.
  if (*lenient < -62167219200 || *lenient > 253402300799) return;
  const std::string written = imf_fixdate(*lenient);
  require(net::read_http_date(written, HttpDateForm::Preferred) == lenient, "a date written back reads the same");
  require(net::read_http_date(written + " extra", HttpDateForm::Lenient) == lenient, "the zone is not read");
}

}  // namespace velmora::fuzz

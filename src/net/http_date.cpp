/*
 * Turns an HTTP date header value into Unix seconds. The text is split at white space, and the
 * day, year and time pieces are read as signed numbers in 128-bit arithmetic. The month must match
 * one of the abbreviations exactly. The date goes through the era-based day count and is combined
 * with hours, minutes and seconds, and the result is kept only if it fits 64 bits. A separate
 * check tells whether header text holds only visible ASCII and tabs.
 */
#include "net/http_date.hpp"

#include <array>
#include <limits>
#include <vector>

namespace velmora::net {
namespace {

// Wide enough that no step of the calendar sum overflows for any 64-bit inputs; only the result
// must fit.
using Wide = __int128;

constexpr std::array<std::string_view, 12> kMonths{"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

bool fits_int64(Wide v) {
  return v >= std::numeric_limits<std::int64_t>::min() && v <= std::numeric_limits<std::int64_t>::max();
}

// Any run of white space separates parts, and leading or trailing space adds none, so "Sun,  06
// Nov" gives "Sun,", "06", "Nov". Empty or all-space text gives no parts.
std::vector<std::string_view> parts_of(std::string_view text) {
  std::vector<std::string_view> parts;
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && is_space(text[i])) ++i;
    const std::size_t begin = i;
    while (i < text.size() && !is_space(text[i])) ++i;
    if (i > begin) parts.push_back(text.substr(begin, i - begin));
  }
  return parts;
}

// An optional sign, then decimal digits; none for a sign alone or a value outside 64 bits.
std::optional<std::int64_t> signed_number(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return std::nullopt;
  Wide value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
    // The limit is max+1 so that "-9223372036854775808" still reads. Checking after each digit
    // keeps the value bounded for any length of input.
    if (value > Wide(std::numeric_limits<std::int64_t>::max()) + 1) return std::nullopt;
  }
  if (negative) value = -value;
  if (!fits_int64(value)) return std::nullopt;
  return static_cast<std::int64_t>(value);
}

// Days from 1970-01-01 of a proleptic Gregorian date, by the era method.
Wide days_from_civil(Wide y, Wide m, Wide d) {
  // Years are counted from March, so January and February belong to the year before. For
  // 1970-01-01: y=1969, era=4, yoe=369, doy=306, doe=135080, and 584388+135080-719468 gives 0.
  y -= m <= 2 ? 1 : 0;
  // Makes the division round down for negative years.
  const Wide era = (y >= 0 ? y : y - 399) / 400;
  const Wide yoe = y - era * 400;
  const Wide doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const Wide doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

}  // namespace

std::optional<std::int64_t> read_http_date(std::string_view text, HttpDateForm form) {
  const auto parts = parts_of(text);
  // Preferred reads parts 0 to 5. Lenient needs only parts 0 to 4 and ignores any after them.
  if (form == HttpDateForm::Preferred ? parts.size() != 6 || parts[5] != "GMT" : parts.size() < 5) return std::nullopt;
  const auto day = signed_number(parts[1]);
  const auto year = signed_number(parts[3]);
  if (!day || !year) return std::nullopt;
  int month = 0;
  for (std::size_t i = 0; i < kMonths.size(); ++i)
    if (parts[2] == kMonths[i]) month = static_cast<int>(i) + 1;
  if (month == 0) return std::nullopt;

  std::array<std::int64_t, 3> hms{};
  std::string_view time = parts[4];
  for (std::size_t i = 0; i < hms.size(); ++i) {
    const std::size_t colon = time.find(':');
    const bool last = i + 1 == hms.size();
    // The hour and minute must each end at a colon. In Preferred, a colon after the seconds is
    // refused, while Lenient drops anything after the third piece.
    if (!last && colon == std::string_view::npos) return std::nullopt;
    if (last && colon != std::string_view::npos && form == HttpDateForm::Preferred) return std::nullopt;
    const auto number = signed_number(time.substr(0, colon));
    if (!number) return std::nullopt;
    hms[i] = *number;
    time = colon == std::string_view::npos ? std::string_view() : time.substr(colon + 1);
  }
  // Worked example: "Sun, 06 Nov 1994 08:49:37 GMT" gives 9075 days, and 9075*86400+28800+2940+37
  // gives 784111777.
  const Wide seconds = days_from_civil(*year, month, *day) * 86400 + Wide(hms[0]) * 3600 + Wide(hms[1]) * 60 + hms[2];
  if (!fits_int64(seconds)) return std::nullopt;
  return static_cast<std::int64_t>(seconds);
}

bool is_visible_header_text(std::string_view text) {
  for (unsigned char c : text)
    if (!(c == '\t' || (c >= 32 && c <= 126))) return false;
  return true;
}

}  // namespace velmora::net

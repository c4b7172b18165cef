/*
 * Parses the preferred HTTP date form into Unix seconds and checks header text for visible
 * characters. The date is split at white space into six parts, and the day, the month name, the
 * year and the colon-separated time are read. days_from_civil turns the date into days since 1970
 * by the era method. Every multiplication and addition is checked for overflow, so an extreme year
 * gives none instead of a wrong value.
 */
#include "diagnostics/nettest/http_date.hpp"

#include <array>
#include <charconv>
#include <string>
#include <vector>

namespace velmora::nettest {
namespace {

// A run of white space counts as one separator, and leading or trailing white space gives no empty
// parts: " a  b " gives "a" and "b".
std::vector<std::string_view> split_space(std::string_view text) {
  std::vector<std::string_view> parts;
  const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && space(text[i])) ++i;
    const std::size_t begin = i;
    while (i < text.size() && !space(text[i])) ++i;
    if (i > begin) parts.push_back(text.substr(begin, i - begin));
  }
  return parts;
}

std::optional<std::int64_t> signed_number(std::string_view text) {
  // from_chars takes no leading plus, so one is stripped here; a sign after it, as in "+-5" or
  // "++5", is rejected rather than read.
  if (text.starts_with('+')) {
    text.remove_prefix(1);
    if (text.starts_with('-') || text.starts_with('+')) return std::nullopt;
  }
  std::int64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole text must be the number: "12x" and an empty text give none.
  if (ec != std::errc{} || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

std::optional<std::int64_t> month_number(std::string_view name) {
  static constexpr std::array<std::string_view, 12> months = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                              "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  for (std::size_t i = 0; i < months.size(); ++i)
    if (months[i] == name) return static_cast<std::int64_t>(i + 1);
  return std::nullopt;
}

// Floor division, as the era method needs for years before 0.
std::int64_t floor_div(std::int64_t a, std::int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

bool mul(std::int64_t a, std::int64_t b, std::int64_t& out) { return !__builtin_mul_overflow(a, b, &out); }
bool add(std::int64_t a, std::int64_t b, std::int64_t& out) { return !__builtin_add_overflow(a, b, &out); }

// Days from 1970-01-01 to the date (proleptic Gregorian); none on overflow.
std::optional<std::int64_t> days_from_civil(std::int64_t year, std::int64_t month, std::int64_t day) {
  // Years start in March here, so January and February belong to the year before.
  if (month <= 2 && !add(year, -1, year)) return std::nullopt;
  const std::int64_t era = floor_div(year, 400);
  // The year within its era as a floor remainder: `year - era * 400` overflows for the earliest years.
  const std::int64_t yoe = year % 400 + (year % 400 < 0 ? 400 : 0);
  // The day of the March-based year on which the month starts: March 0, April 31, January 306.
  const std::int64_t doy = (153 * ((month + 9) % 12) + 2) / 5;
  std::int64_t day_of_year = 0, doe = 0, days = 0;
  if (!add(doy, day, day_of_year) || !add(day_of_year, -1, day_of_year)) return std::nullopt;
  if (!add(yoe * 365 + yoe / 4 - yoe / 100, day_of_year, doe)) return std::nullopt;
  // For example, 1970-01-01 makes the year 1969, era 4, yoe 369, doy 306 and doe 135080, and 4 *
  // 146097 + 135080 - 719468 gives 0.
  if (!mul(era, 146097, days) || !add(days, doe, days) || !add(days, -719468, days)) return std::nullopt;
  return days;
}

}  // namespace

std::optional<std::int64_t> parse_http_date(std::string_view text) {
  const auto parts = split_space(text);
  // The first part, the weekday, is not checked.
  if (parts.size() != 6 || parts[5] != "GMT") return std::nullopt;
  const auto day = signed_number(parts[1]);
  const auto month = month_number(parts[2]);
  const auto year = signed_number(parts[3]);
  if (!day || !month || !year) return std::nullopt;
  std::string_view time = parts[4];
  std::array<std::int64_t, 3> hms{};
  for (std::size_t i = 0; i < 3; ++i) {
    const std::size_t colon = time.find(':');
    // The hour and the minute must each end at a colon and the seconds must not: "08:49:37" gives
    // 8, 49 and 37, while "08:49" or "08:49:37:00" give none.
    if ((i < 2) == (colon == std::string_view::npos)) return std::nullopt;
    auto number = signed_number(time.substr(0, colon));
    if (!number) return std::nullopt;
    hms[i] = *number;
    time = i < 2 ? time.substr(colon + 1) : std::string_view();
  }
  const auto days = days_from_civil(*year, *month, *day);
  if (!days) return std::nullopt;
  std::int64_t seconds = 0, part = 0;
  // For example, the day after 1970-01-01 at 00:00:01 gives 86400 + 1 = 86401.
  if (!mul(*days, 86400, seconds)) return std::nullopt;
  if (!mul(hms[0], 3600, part) || !add(seconds, part, seconds)) return std::nullopt;
  if (!mul(hms[1], 60, part) || !add(seconds, part, seconds)) return std::nullopt;
  if (!add(seconds, hms[2], seconds)) return std::nullopt;
  return seconds;
}

bool is_visible_header_text(std::string_view text) {
  for (unsigned char c : text)
    if (!(c == '\t' || (c >= 32 && c <= 126))) return false;
  return true;
}

}  // namespace velmora::nettest

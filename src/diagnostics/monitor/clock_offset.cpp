#include "diagnostics/monitor/clock_offset.hpp"

#include <array>
#include <limits>
#include <string>
#include <vector>

namespace velmora {
namespace {

using Wide = __int128;

constexpr std::array<std::string_view, 12> kMonths{"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

bool fits_int64(Wide v) {
  return v >= std::numeric_limits<std::int64_t>::min() && v <= std::numeric_limits<std::int64_t>::max();
}

std::optional<std::int64_t> decimal(std::string_view text) {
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
    if (value > Wide(std::numeric_limits<std::int64_t>::max()) + 1) return std::nullopt;
  }
  if (negative) value = -value;
  if (!fits_int64(value)) return std::nullopt;
  return static_cast<std::int64_t>(value);
}

std::vector<std::string_view> split(std::string_view text, std::string_view separators) {
  std::vector<std::string_view> out;
  std::size_t pos = 0;
  while (pos < text.size()) {
    pos = text.find_first_not_of(separators, pos);
    if (pos == std::string_view::npos) break;
    std::size_t end = text.find_first_of(separators, pos);
    if (end == std::string_view::npos) end = text.size();
    out.push_back(text.substr(pos, end - pos));
    pos = end;
  }
  return out;
}

std::vector<std::string_view> pieces(std::string_view text, char separator) {
  std::vector<std::string_view> out;
  std::size_t pos = 0;
  for (;;) {
    std::size_t end = text.find(separator, pos);
    out.push_back(text.substr(pos, end == std::string_view::npos ? std::string_view::npos : end - pos));
    if (end == std::string_view::npos) return out;
    pos = end + 1;
  }
}

// Days from 1970-01-01 of a proleptic Gregorian date; wide enough for any 64-bit year and day.
Wide days_from_civil(Wide y, Wide m, Wide d) {
  y -= m <= 2 ? 1 : 0;
  const Wide era = (y >= 0 ? y : y - 399) / 400;
  const Wide yoe = y - era * 400;
  const Wide doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const Wide doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

}  // namespace

std::optional<std::int64_t> http_date_seconds(std::string_view value) {
  for (char c : value) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte != '\t' && (byte < 0x20 || byte > 0x7E)) return std::nullopt;
  }
  const auto tokens = split(value, " \t");
  if (tokens.size() < 5) return std::nullopt;
  const auto day = decimal(tokens[1]);
  const auto year = decimal(tokens[3]);
  if (!day || !year) return std::nullopt;
  int month = 0;
  for (std::size_t i = 0; i < kMonths.size(); ++i)
    if (tokens[2] == kMonths[i]) month = static_cast<int>(i) + 1;
  if (month == 0) return std::nullopt;
  const auto time = pieces(tokens[4], ':');
  if (time.size() < 3) return std::nullopt;
  const auto hour = decimal(time[0]);
  const auto minute = decimal(time[1]);
  const auto second = decimal(time[2]);
  if (!hour || !minute || !second) return std::nullopt;
  const Wide seconds = days_from_civil(*year, month, *day) * 86400 + Wide(*hour) * 3600 + Wide(*minute) * 60 + *second;
  if (!fits_int64(seconds)) return std::nullopt;
  return static_cast<std::int64_t>(seconds);
}

std::optional<std::int64_t> clock_offset_from_date(const net::HttpResponse& response,
                                                   std::chrono::system_clock::time_point now) {
  const auto header = response.header("date");
  if (!header) return std::nullopt;
  const auto server = http_date_seconds(*header);
  if (!server) return std::nullopt;
  const auto since_epoch = now.time_since_epoch();
  if (since_epoch < std::chrono::system_clock::duration::zero()) return std::nullopt;
  const Wide offset = Wide(*server) - std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count();
  if (!fits_int64(offset)) return std::nullopt;
  return static_cast<std::int64_t>(offset);
}

std::optional<std::int64_t> clock_offset_from_date(const net::HttpResponse& response) {
  return clock_offset_from_date(response, std::chrono::system_clock::now());
}

}  // namespace velmora

/*
 * Parses a duration written as one or more number-and-unit pairs and sums them into milliseconds;
 * an empty text, a pair without digits, or any unit other than ms, s, m or h yields nothing.
 */
#include "duration.hpp"

#include <cctype>
#include <charconv>

namespace velmora::standin {

std::optional<std::chrono::milliseconds> parse_duration(std::string_view text) {
  if (text.empty()) return std::nullopt;
  std::chrono::milliseconds total{0};
  while (!text.empty()) {
    unsigned long long amount = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), amount);
    // Each pair must start with digits, so "ms" alone fails here, while "5" alone fails below
    // because its unit is empty.
    if (ec != std::errc() || end == text.data()) return std::nullopt;
    text.remove_prefix(static_cast<std::size_t>(end - text.data()));
    std::size_t unit_length = 0;
    while (unit_length < text.size() && std::isalpha(static_cast<unsigned char>(text[unit_length]))) ++unit_length;
    std::string_view unit = text.substr(0, unit_length);
    text.remove_prefix(unit_length);
    // For "1h30m" the loop adds 1 hour, then 30 minutes, giving 5400000 ms.
    if (unit == "ms") {
      total += std::chrono::milliseconds(amount);
    } else if (unit == "s") {
      total += std::chrono::seconds(amount);
    } else if (unit == "m") {
      total += std::chrono::minutes(amount);
    } else if (unit == "h") {
      total += std::chrono::hours(amount);
    } else {
      return std::nullopt;
    }
  }
  return total;
}

}  // namespace velmora::standin

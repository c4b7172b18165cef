/*
 * Turns raw log lines into LogEntry values stamped with the current wall-clock milliseconds. App
 * lines are marked "warn" when a keyword appears in their lower-cased text. Xray lines go through
 * parse_xray_line, which reads the bracketed level word and drops the core's own time stamp. A
 * line that does not fit that shape is kept whole at "info".
 */
#include "log/log_entry.hpp"

#include <chrono>

#include "util/text.hpp"

namespace velmora {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Matches "dddd/dd/dd dd:dd:dd[.d+] [Word] message" by hand: linear time, no regex engine needed.
struct XrayLine {
  std::string_view level;
  std::string_view message;
};

std::optional<XrayLine> parse_xray_line(std::string_view s) {
  static constexpr std::string_view shape = "dddd/dd/dd dd:dd:dd";
  if (s.size() < shape.size()) return std::nullopt;
  for (std::size_t i = 0; i < shape.size(); ++i) {
    // A 'd' in the shape stands for any digit; every other character must match exactly.
    if (shape[i] == 'd' ? !is_digit(s[i]) : s[i] != shape[i]) return std::nullopt;
  }
  std::size_t pos = shape.size();
  if (pos < s.size() && s[pos] == '.') {
    std::size_t start = ++pos;
    while (pos < s.size() && is_digit(s[pos])) ++pos;
    // The fraction is optional, but a dot must be followed by at least one digit.
    if (pos == start) return std::nullopt;
  }
  if (s.substr(pos, 2) != " [") return std::nullopt;
  pos += 2;
  std::size_t word = pos;
  auto is_word = [](char c) { return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; };
  while (pos < s.size() && is_word(s[pos])) ++pos;
  // Example: "1111/22/33 44:55:66.7 [Warning] up" gives level "Warning" and message "up".
  if (pos == word || s.substr(pos, 2) != "] ") return std::nullopt;
  // Both views point into s, so the caller must copy them before the line goes away.
  return XrayLine{s.substr(word, pos - word), s.substr(pos + 2)};
}

}  // namespace

std::uint64_t unix_millis_now() {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
                .count();
  // A clock set before the epoch gives 0, not a wrapped huge value.
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

ordered_json LogEntry::to_json() const {
  return ordered_json{{"at", at}, {"src", src}, {"level", level}, {"msg", msg}};
}

LogEntry classify_app_line(std::string_view line) {
  const std::string lower = ascii_lower(line);
  std::string_view level = "info";
  // Matching is done on the lower-cased copy, so "Failed" counts too.
  for (std::string_view word : {"connection lost", "failed", "couldn't", "missing"}) {
    if (lower.find(word) != std::string::npos) {
      level = "warn";
      break;
    }
  }
  return LogEntry{unix_millis_now(), "app", level, std::string(line)};
}

LogEntry classify_xray_line(std::string_view line) {
  auto parsed = parse_xray_line(line);
  if (!parsed) return LogEntry{unix_millis_now(), "xray", "info", std::string(line)};
  // The match is case-sensitive: "error" in lower case, or any other word, falls back to "info".
  std::string_view level = parsed->level == "Debug"     ? "debug"
                           : parsed->level == "Error"   ? "error"
                           : parsed->level == "Warning" ? "warn"
                                                        : "info";
  return LogEntry{unix_millis_now(), "xray", level, std::string(parsed->message)};
}

}  // namespace velmora

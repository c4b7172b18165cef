/*
 * Reads the core's metrics document and its log lines. parse_xray_metrics only wraps the strict
 * parser. The other readers walk the resulting json by hand and treat a missing or mistyped member
 * as absent rather than failing. Counters are summed over proxy-tagged outbounds, and memory comes
 * from memstats. A version is cut from the start message, or found by scanning a line for "Xray "
 * followed by three dot-separated digit runs.
 */
#include "connection/xray_outputs.hpp"

namespace velmora {
namespace {

// None when `object` is not an object, lacks `name`, or holds anything but an unsigned integer, so
// a negative or fractional counter reads as absent.
std::optional<std::uint64_t> unsigned_member(const json& object, std::string_view name) {
  if (!object.is_object()) return std::nullopt;
  auto it = object.find(name);
  if (it == object.end() || !it->is_number_unsigned()) return std::nullopt;
  return it->get<std::uint64_t>();
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The length of a run of digits starting at `at`.
std::size_t digits_at(std::string_view text, std::size_t at) {
  std::size_t end = at;
  while (end < text.size() && is_digit(text[end])) ++end;
  return end - at;
}

}  // namespace

std::optional<json> parse_xray_metrics(std::string_view body) {
  auto document = parse_strict_json(body);
  if (!document) return std::nullopt;
  return std::move(*document);
}

std::uint64_t xray_stat(const json& metrics, std::string_view counter) {
  if (!metrics.is_object()) return 0;
  auto stats = metrics.find("stats");
  if (stats == metrics.end() || !stats->is_object()) return 0;
  auto outbound = stats->find("outbound");
  if (outbound == stats->end() || !outbound->is_object()) return 0;
  std::uint64_t sum = 0;
  for (const auto& [tag, counters] : outbound->items()) {
    // "proxy" and "proxy-2" are summed; "direct" or "block" are skipped.
    if (tag.size() < 5 || !tag.starts_with("proxy")) continue;
    sum += unsigned_member(counters, counter).value_or(0);
  }
  return sum;
}

std::optional<std::uint64_t> xray_memory(const json& metrics) {
  if (!metrics.is_object()) return std::nullopt;
  auto memstats = metrics.find("memstats");
  if (memstats == metrics.end()) return std::nullopt;
  return unsigned_member(*memstats, "Alloc");
}

std::optional<std::string> started_core_version(std::string_view message) {
  constexpr std::string_view head = "core: Xray ";
  constexpr std::string_view tail = " started";
  // 19 is the head (11) plus the tail (8), so the two cannot overlap and the length below never
  // wraps; "core: Xray 26.1.31 started" (26 bytes) gives substr(11, 7), that is "26.1.31".
  if (message.size() < 19 || !message.starts_with(head) || !message.ends_with(tail)) return std::nullopt;
  return std::string(message.substr(head.size(), message.size() - head.size() - tail.size()));
}

std::optional<std::string> xray_version_in(std::string_view line) {
  constexpr std::string_view word = "Xray ";
  // Each occurrence is tried in turn; one that fails moves the search on by one byte.
  for (std::size_t at = line.find(word); at != std::string_view::npos; at = line.find(word, at + 1)) {
    std::size_t pos = at + word.size();
    std::size_t start = pos;
    bool whole = true;
    // "Xray 1.8.x" fails at the third part and the scan goes on; trailing text is not checked, so
    // "Xray 26.1.31-beta" gives "26.1.31".
    for (int part = 0; part < 3 && whole; ++part) {
      if (part > 0) {
        if (pos >= line.size() || line[pos] != '.') whole = false;
        ++pos;
      }
      std::size_t n = whole ? digits_at(line, pos) : 0;
      if (n == 0) whole = false;
      pos += n;
    }
    if (whole) return std::string(line.substr(start, pos - start));
  }
  return std::nullopt;
}

}  // namespace velmora

/*
 * Checks without allocating whether text is an IPv4 or IPv6 address. is_ipv6_text splits at "::"
 * and counts each side's groups with count_groups.
 */
#include "xray/ip_text.hpp"

#include "util/text.hpp"

namespace velmora::xray {
namespace {

// Counts the 16-bit groups of one side of "::" (an IPv4 tail counts as two), or -1 when malformed.
int count_groups(std::string_view part, bool may_end_in_ipv4) {
  // An empty side of "::" counts as zero groups; an empty item elsewhere, as in "1:" or the tail
  // of ":::", is malformed.
  if (part.empty()) return 0;
  int groups = 0;
  std::size_t start = 0;
  while (true) {
    const std::size_t colon = part.find(':', start);
    const std::string_view item = part.substr(start, colon == std::string_view::npos ? part.npos : colon - start);
    const bool last = colon == std::string_view::npos;
    if (last && may_end_in_ipv4 && item.find('.') != std::string_view::npos) {
      return is_ipv4_text(item) ? groups + 2 : -1;
    }
    if (item.empty() || item.size() > 4) return -1;
    for (char c : item) {
      if (!is_ascii_hex_digit(c)) return -1;
    }
    ++groups;
    if (last) return groups;
    start = colon + 1;
  }
}

}  // namespace

bool is_ipv4_text(std::string_view text) {
  int parts = 0;
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = text.find('.', start);
    const std::string_view part = text.substr(start, dot == std::string_view::npos ? text.npos : dot - start);
    // Rejects "01" but accepts "0"; three digits keep the value under 1000 before the 255 check.
    if (part.empty() || part.size() > 3 || (part.size() > 1 && part[0] == '0')) return false;
    int value = 0;
    for (char c : part) {
      if (!is_ascii_digit(c)) return false;
      value = value * 10 + (c - '0');
    }
    if (value > 255) return false;
    ++parts;
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return parts == 4;
}

bool is_ipv6_text(std::string_view text) {
  const std::size_t gap = text.find("::");
  // Without "::", exactly eight groups are needed.
  if (gap == std::string_view::npos) return count_groups(text, true) == 8;
  const std::string_view head = text.substr(0, gap);
  const std::string_view tail = text.substr(gap + 2);
  if (tail.find("::") != std::string_view::npos) return false;
  const int head_groups = count_groups(head, false);
  const int tail_groups = count_groups(tail, true);
  // At most seven written groups, so "::" always stands for at least one zero group;
  // "1:2:3:4::5:6:7" passes.
  return head_groups >= 0 && tail_groups >= 0 && head_groups + tail_groups <= 7;
}

}  // namespace velmora::xray

/*
 * Parses a routing rule's port field into inclusive ranges and tests a port against them. An
 * unsigned JSON number becomes a single range. A string is split on commas, and each item is
 * either a single port or a from-to pair.
 */
#include "port_list.hpp"

#include <charconv>
#include <string_view>

namespace velmora::standin {
namespace {

std::optional<unsigned> number(std::string_view text) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  unsigned value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size() || value > 65535) return std::nullopt;
  return value;
}

}  // namespace

bool PortList::contains(std::uint16_t port) const {
  for (auto [from, to] : ranges) {
    if (port >= from && port <= to) return true;
  }
  return false;
}

std::optional<PortList> parse_port_list(const nlohmann::json& value) {
  PortList list;
  if (value.is_number_unsigned()) {
    auto port = value.get<std::uint64_t>();
    if (port > 65535) return std::nullopt;
    list.ranges.emplace_back(port, port);
    return list;
  }
  if (!value.is_string()) return std::nullopt;
  std::string_view text = value.get_ref<const std::string&>();
  while (!text.empty()) {
    auto comma = text.find(',');
    std::string_view item = text.substr(0, comma);
    // A trailing comma leaves text empty and ends the loop, so "53," is accepted. An empty item
    // inside the list, as in "53,,80", fails in number.
    text = comma == std::string_view::npos ? std::string_view() : text.substr(comma + 1);
    auto dash = item.find('-');
    auto from = number(item.substr(0, dash));
    // Only the first dash splits, so "1-2-3" fails when "2-3" is read as a number.
    auto to = dash == std::string_view::npos ? from : number(item.substr(dash + 1));
    // A reversed range such as "90-80" is refused.
    if (!from || !to || *from > *to) return std::nullopt;
    list.ranges.emplace_back(*from, *to);
  }
  // An empty string produces no ranges and is refused.
  if (list.ranges.empty()) return std::nullopt;
  return list;
}

}  // namespace velmora::standin

/*
 * Splits the test core's captured lines among the routes in two passes. The first pass reads each
 * line's connection number and route tags, and gathers for each connection every route that any of
 * its lines named. The second pass gives each line its own tags plus its connection's routes. A
 * line without a connection number instead gets the routes whose endpoint it contains.
 */
#include "diagnostics/nettest/line_groups.hpp"

#include <map>
#include <optional>
#include <set>

namespace velmora::nettest {
namespace {

bool digit(char c) { return c >= '0' && c <= '9'; }

// Whether `needle` occurs in the text at a place not followed by a digit.
bool holds_whole(std::string_view text, std::string_view needle) {
  // For example, "race-1" is found in "race-1]" but not in "race-10"; each later occurrence is
  // tried too.
  for (std::size_t at = text.find(needle); at != std::string_view::npos; at = text.find(needle, at + 1)) {
    const std::size_t end = at + needle.size();
    if (end == text.size() || !digit(text[end])) return true;
  }
  return false;
}

// The core's connection number: the digits of the first "[<level>] [<digits>]" in the line.
std::optional<std::string> connection_id(std::string_view line) {
  static constexpr std::string_view levels[] = {"[Debug] [", "[Info] [", "[Warning] [", "[Error] ["};
  // Every '[' is tried, so a timestamp or other prefix before the level does not matter: "...
  // [Info] [1234] ..." gives "1234".
  for (std::size_t at = line.find('['); at != std::string_view::npos; at = line.find('[', at + 1)) {
    for (std::string_view level : levels) {
      if (line.substr(at, level.size()) != level) continue;
      const std::size_t first = at + level.size();
      std::size_t end = first;
      while (end < line.size() && digit(line[end])) ++end;
      if (end > first && end < line.size() && line[end] == ']') return std::string(line.substr(first, end - first));
    }
  }
  return std::nullopt;
}

std::string endpoint_text(const TestRoute& route) {
  const std::string host_port = route.server.host + ":" + std::to_string(route.server.port);
  // Hysteria servers are named with a "hy:" prefix.
  return route.server.is_hysteria() ? "hy:" + host_port : host_port;
}

}  // namespace

std::vector<std::size_t> routes_in_line(std::string_view text, std::size_t n) {
  std::vector<std::size_t> named;
  for (std::size_t i = 0; i < n; ++i) {
    const std::string number = std::to_string(i);
    if (holds_whole(text, "race-" + number) || holds_whole(text, "race-in-" + number)) named.push_back(i);
  }
  return named;
}

GroupedLines group_xray_log(const std::vector<std::string>& lines, const std::vector<TestRoute>& routes) {
  const std::size_t n = routes.size();
  GroupedLines out;
  out.per_route.resize(n);

  std::map<std::string, std::set<std::size_t>> by_connection;
  std::vector<std::optional<std::string>> ids;
  std::vector<std::vector<std::size_t>> tags;
  ids.reserve(lines.size());
  tags.reserve(lines.size());
  for (const std::string& line : lines) {
    ids.push_back(connection_id(line));
    tags.push_back(routes_in_line(line, n));
    // All connections are gathered before any line is placed, so an early line of a connection
    // also gets the routes that only a later line names.
    if (ids.back() && !tags.back().empty()) by_connection[*ids.back()].insert(tags.back().begin(), tags.back().end());
  }

  std::vector<std::string> endpoints;
  for (const TestRoute& route : routes) endpoints.push_back(endpoint_text(route));

  for (std::size_t k = 0; k < lines.size(); ++k) {
    // A set keeps each route once and visits the routes in ascending order.
    std::set<std::size_t> found(tags[k].begin(), tags[k].end());
    if (ids[k]) {
      auto it = by_connection.find(*ids[k]);
      if (it != by_connection.end()) found.insert(it->second.begin(), it->second.end());
    } else {
      for (std::size_t i = 0; i < n; ++i)
        if (holds_whole(lines[k], endpoints[i])) found.insert(i);
    }
    if (found.empty()) out.general.push_back(lines[k]);
    for (std::size_t i : found) out.per_route[i].push_back(lines[k]);
  }
  return out;
}

}  // namespace velmora::nettest

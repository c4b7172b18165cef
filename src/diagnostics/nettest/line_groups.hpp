#pragma once
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "diagnostics/nettest/verdict.hpp"

namespace velmora::nettest {

// The routes (0 to n-1) whose outbound tag "race-<i>" or inbound tag "race-in-<i>" the text holds as
// a whole tag (no digit after the number), ascending, each once.
std::vector<std::size_t> routes_in_line(std::string_view text, std::size_t n);

struct GroupedLines {
  std::vector<std::vector<std::string>> per_route;  // one list per route, in route order
  std::vector<std::string> general;                 // the lines of no route
};

// Splits the test core's lines among the routes: a line goes to the routes it names by tag, and to
// those of its connection (its number after the level) when any line of that connection named one;
// a line without a connection number also goes to the routes whose server endpoint ("host:port") it
// names. Every other line is general. Order is kept.
GroupedLines group_xray_log(const std::vector<std::string>& lines, const std::vector<TestRoute>& routes);

}  // namespace velmora::nettest

/*
 * Checks how core log lines are split between test routes. routes_in_line finds the route numbers
 * named by "race-N" tags. group_xray_log puts each line under every route it belongs to, judged by
 * tag, by connection number or by server endpoint, and puts the rest in general.
 */
#include <gtest/gtest.h>

#include "diagnostics/nettest/line_groups.hpp"

namespace velmora::nettest {
namespace {

TEST(RoutesInLine, NamesWholeTagsOnly) {
  // The second argument is the route count. The result is sorted, numbers at or above the count
  // are ignored, and "race-1" is not matched inside "race-13".
  EXPECT_EQ(routes_in_line("outbound race-12 dialled", 13), (std::vector<std::size_t>{12}));
  EXPECT_EQ(routes_in_line("from race-in-3 to race-3", 13), (std::vector<std::size_t>{3}));
  EXPECT_EQ(routes_in_line("race-1, race-0", 13), (std::vector<std::size_t>{0, 1}));
  EXPECT_TRUE(routes_in_line("race-13 is not route 1", 13).empty());
  EXPECT_TRUE(routes_in_line("nothing here", 13).empty());
}

std::vector<TestRoute> two_routes() {
  auto a = xray::parse_share_link(
      "vless://5f2a1e3c-8d4b-4c6a-9e7f-1a2b3c4d5e6f@10.0.0.1:443?security=reality&type=tcp&flow=xtls-rprx-vision"
      "&sni=a.example&fp=chrome&pbk=j-FyWZcWexG1V7TKkOh7Cois19z-DCoJXIZl6Nq11qo&sid=6ba85179e30d4fc2#A");
  auto b =
      xray::parse_share_link("hy2://auth-text@10.0.0.2:8443?sni=hy.example&pinSHA256=" + std::string(64, 'a') + "#B");
  EXPECT_TRUE(a.ok() && b.ok());
  return test_routes({*a, *b});  // A plain, B plain, A split
}

TEST(GroupXrayLog, FollowsConnectionsTagsAndEndpoints) {
  const std::vector<std::string> lines = {
      "Xray 26.1.31 started",
      "2026/01/01 00:00:00 [Info] [77] proxy/http: request to race-in-2",
      "2026/01/01 00:00:00 [Debug] [77] transport/internet: dialing 10.0.0.1:443",
      "2026/01/01 00:00:00 [Warning] [88] no tag on this connection",
      "2026/01/01 00:00:00 failed to dial 10.0.0.1:4430",
      "2026/01/01 00:00:00 failed to dial 10.0.0.1:443",
      "2026/01/01 00:00:00 tunnel to 10.0.0.2:8443 closed",
  };
  const GroupedLines grouped = group_xray_log(lines, two_routes());
  ASSERT_EQ(grouped.per_route.size(), 3u);
  EXPECT_EQ(grouped.per_route[0], (std::vector<std::string>{lines[5]}));
  EXPECT_TRUE(grouped.per_route[1].empty());  // a Hysteria route is never named by its endpoint
  EXPECT_EQ(grouped.per_route[2], (std::vector<std::string>{lines[1], lines[2], lines[5]}));
  EXPECT_EQ(grouped.general, (std::vector<std::string>{lines[0], lines[3], lines[4], lines[6]}));
}

// The connection number is the first "[<level>] [<digits>]"; other bracketed texts are not one.
TEST(GroupXrayLog, TakesTheFirstWellFormedConnectionNumber) {
  const std::vector<std::string> lines = {
      "[Info] [] [Info] [x1] [Error] [9] [Info] [5] proxy/http: request to race-in-0",
      "[Debug] [9] transport/internet: dialing",
      "[Debug] [5] a number that is not the line's first",
      "[Notice] [9] an unknown level",
  };
  const GroupedLines grouped = group_xray_log(lines, two_routes());
  EXPECT_EQ(grouped.per_route[0], (std::vector<std::string>{lines[0], lines[1]}));
  // [5] occurs in the first line but is not that line's number, and "[Notice]" is not a known
  // level, so both lines stay general.
  EXPECT_EQ(grouped.general, (std::vector<std::string>{lines[2], lines[3]}));
}

}  // namespace
}  // namespace velmora::nettest

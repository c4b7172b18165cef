/*
 * Holds the fake bridge's canned replies against JSON built by the real serialisers, and checks
 * the comparison itself. shape_differences walks the fake reply and reports, as a path like
 * /routes/1/kind, each member the native reply lacks, gives another type or cannot be checked
 * against.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "account/account_record.hpp"
#include "connection/core_status.hpp"
#include "diagnostics/nettest/results.hpp"
#include "settings/prefs_json.hpp"
#include "support/screen_replies.hpp"

// The fake bridge's replies made by the native serialisers from the same inputs. The replies that need
// a running client (connection_info, get_places, network_test_ways) are held against the client's own
// answers where the integration tests ask for them.
namespace velmora {
namespace {

using test::screen_reply_differences;
using test::shape_differences;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

TEST(ScreenReplies, HaveTheShapeOfWhatTheNativeSerialisersMake) {
  // An empty list of differences means every member of the fake status reply exists in the native
  // one with the same type.
  EXPECT_THAT(screen_reply_differences("status", status_to_json(Disconnected{})), IsEmpty());

  // 3ull << 30 and 50ull << 30 are 3 GiB and 50 GiB, both past the signed 32-bit range.
  const account::Account account{
      .username = "u", .status = "active", .used_traffic = 3ull << 30, .data_limit = 50ull << 30, .expire = 0};
  EXPECT_THAT(screen_reply_differences("account", account.serialize()), IsEmpty());

  Prefs prefs;
  prefs.language = "en";
  prefs.debug = false;
  prefs.routeVia = RouteVia::Auto;
  EXPECT_THAT(screen_reply_differences("get_prefs", prefs_to_json(prefs)), IsEmpty());

  using namespace nettest;
  const NetTestResult result{.probe = ProbeState::Ok,
                             .routes = {{.route = "Vision, port 443",
                                         .route_index = 0,
                                         .split = false,
                                         .stage = Stage::NoTcp,
                                         .kind = FailKind::Timeout,
                                         .ms = 1200,
                                         .log = {}}},
                             .outcome = Outcome::Works};
  EXPECT_THAT(screen_reply_differences("network_test", to_json(result)), IsEmpty());
}

TEST(ScreenReplies, NameWhatTheNativeReplyRenamedDroppedOrRetyped) {
  struct Case {
    const char* name;
    json fake;
    json native;
    std::vector<std::string> differences;
  };
  // A member missing natively or of another type is named; a null on either side matches anything;
  // extra native members are ignored; list elements are matched index by index, and a native list
  // with no elements cannot vouch for the fake's.
  const std::vector<Case> cases{
      {"renamed", {{"used_traffic", 1}}, {{"usedTraffic", 1}}, {"/used_traffic: not in the native reply"}},
      {"retyped", {{"expire", 0}}, {{"expire", "0"}}, {"/expire: a number in the fake, text natively"}},
      {"dropped inside a list",
       {{"routes", {{{"kind", "reset"}}, {{"kind", "eof"}}}}},
       {{"routes", {{{"kind", "reset"}}, {{"stage", "passed"}}}}},
       {"/routes/1/kind: not in the native reply"}},
      {"an empty native list",
       {{"places", {"Oslo"}}},
       {{"places", json::array()}},
       {"/places: no elements natively to hold the fake's against"}},
      {"a null on either side holds",
       {{"split", nullptr}, {"address", "203.0.113.5"}},
       {{"split", {{"mode", "off"}}}, {"address", nullptr}},
       {}},
      {"members only the native reply has", {{"a", 1}}, {{"a", 2}, {"b", true}}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(shape_differences(c.fake, c.native), c.differences);
  }
  // A command the fake has no reply for is reported as a difference in its own right, not as an
  // empty match.
  EXPECT_THAT(screen_reply_differences("no_such_command", json::object()),
              ElementsAre("the fake bridge has no reply to no_such_command"));
}

}  // namespace
}  // namespace velmora

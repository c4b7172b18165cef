#include "connection/restore_after_restart.hpp"

#include "core_process_fixture.hpp"
#include "support/files.hpp"

namespace velmora {
namespace {

using test::Behaviour;

// A full-device helper left running with the kill switch by an earlier run, and a user signed in:
// the session is taken over and goes straight to reconnecting, said once, then connected.
TEST_F(CoreProcessTest, AHelperLeftRunningIsTakenOverWithOneReconnectingStatus) {
  std::uint16_t server = vpn.add_port(Behaviour::ok());
  ASSERT_TRUE(credentials->store_key(kToken).ok());
  ASSERT_TRUE(credentials->save_links({reality_link(server)}).ok());
  std::filesystem::create_directories(helper_folder());
  test::write_text(helper_folder() / "session", "helper-1 1\n");
  test::write_text(helper_folder() / "heartbeat-helper-1", "");

  runtime.block_on(restore_after_restart(app));

  std::vector<json> statuses;
  for (const auto& event : shell.events_named("velmora:status")) statuses.push_back(json::parse(event.payload));
  ASSERT_EQ(statuses.size(), 2u) << json(statuses).dump();
  EXPECT_EQ(statuses[0], (json{{"state", "reconnecting"}, {"detail", {{"attempt", 1}}}}));
  EXPECT_EQ(statuses[1]["state"], "connected");
  clear_session();
}

}  // namespace
}  // namespace velmora

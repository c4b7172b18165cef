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

boost::asio::awaitable<void> put_empty_session(std::shared_ptr<CoreManager> manager) {
  auto slot = co_await manager->session.lock();
  Session session;
  session.generation = manager->next_generation();
  *slot = std::move(session);
}

// What the start-up finds of the helper `session` names, and what it must leave as it is: a helper
// without the kill switch ends by itself once its client is gone, and the stop files of lost
// sessions stay (each names its own session, so they affect no other).
TEST_F(CoreProcessTest, AtStartUpOnlyAKillSwitchHelperIsSettledAndStopFilesOfLostSessionsStay) {
  namespace fs = std::filesystem;
  struct Case {
    const char* name;
    bool kill_switch;
    bool session_there;
    std::optional<std::string> switched_off;  // the reason logged; none: left alone
  };
  const std::vector<Case> cases{
      {"kill switch off", false, false, std::nullopt},
      {"kill switch off, a session already there", false, true, std::nullopt},
      // Taking it over would leave the session there to start a helper of its own, which would take
      // `session` over and leave this one nobody's.
      {"kill switch on, a session already there", true, true, "another session started"},
  };
  ASSERT_TRUE(credentials->store_key(kToken).ok());
  const fs::path runtime_dir = manager->runtime_dir();
  const std::string id = "0a0a0a0a0a0a", finished = "0b0b0b0b0b0b", old = "0c0c0c0c0c0c";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(helper_folder());
    fs::remove_all(runtime_dir);
    fs::create_directories(helper_folder());
    fs::create_directories(runtime_dir);
    test::write_text(helper_folder() / "session", id + (c.kill_switch ? " 1\n" : " 0\n"));
    test::write_text(helper_folder() / ("heartbeat-" + id), "3\n");
    // A switch-off ends at once: this helper has failed.
    test::write_text(helper_folder() / ("error-" + id), "the tunnel adapter went away\n");
    test::write_text(helper_folder() / ("done-" + finished), "ok\n");
    test::write_text(runtime_dir / ("tun-stop-" + finished), "");
    test::write_text(runtime_dir / ("tun-stop-" + old), "");
    fs::last_write_time(runtime_dir / ("tun-stop-" + old), fs::file_time_type::clock::now() - std::chrono::hours(48));
    if (c.session_there) runtime.block_on(put_empty_session(manager));
    const std::size_t lines_before = shell.events_named("velmora:log").size();

    runtime.block_on(restore_after_restart(app));

    std::vector<std::string> lines;
    for (const auto& e : shell.events_named("velmora:log")) lines.push_back(json::parse(e.payload));
    lines.erase(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(lines_before));
    std::vector<std::string> expected;
    if (c.switched_off) expected.push_back("switching off the full device session left running: " + *c.switched_off);
    EXPECT_EQ(lines, expected);
    EXPECT_EQ(fs::exists(runtime_dir / ("tun-stop-" + id)), c.switched_off.has_value());
    EXPECT_TRUE(fs::exists(runtime_dir / ("tun-stop-" + finished)));
    EXPECT_TRUE(fs::exists(runtime_dir / ("tun-stop-" + old)));
    clear_session();
  }
}

}  // namespace
}  // namespace velmora

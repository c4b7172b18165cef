#include "connection/restore_after_restart.hpp"

#include <ostream>
#include <thread>

#include "connection/restore_failure.hpp"
#include "connection/services.hpp"
#include "core_process_fixture.hpp"
#include "runtime/event_sink.hpp"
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
    if (c.switched_off) {
      expected.push_back("switching off the full device session left running: " + *c.switched_off);
      // It failed rather than finished: nothing confirms that it put the network back.
      expected.push_back(
          "couldn't switch off the full device session left running: system proxy: couldn't confirm normal networking "
          "was restored");
    }
    EXPECT_EQ(lines, expected);
    EXPECT_EQ(fs::exists(runtime_dir / ("tun-stop-" + id)), c.switched_off.has_value());
    EXPECT_TRUE(fs::exists(runtime_dir / ("tun-stop-" + finished)));
    EXPECT_TRUE(fs::exists(runtime_dir / ("tun-stop-" + old)));
    clear_session();
  }
}

// A helper left running that start-up finds, and how its switch-off goes.
struct LeftHelper {
  const char* name;
  enum class Kind { Named, Unnamed, Stale } kind = Kind::Named;
  bool signed_in = false;
  bool session_there = false;
  bool path_blocked = false;      // something the client did not make stands at its stop file's path
  bool ends_when_asked = false;   // it writes its done marker once its stop file is there
  const char* reason = nullptr;   // the "switching off" line's; none: no line
  const char* failure = nullptr;  // what the page is told; none: nothing
};

void PrintTo(const LeftHelper& helper, std::ostream* out) { *out << helper.name; }

class RestoreFailureTest : public CoreProcessTest, public ::testing::WithParamInterface<LeftHelper> {};

// Passes every event on to the shell, and notes as each failed disconnect goes out what a page that
// asked then would be answered.
class AskingSink : public runtime::EventSink {
 public:
  explicit AskingSink(runtime::EventSink& next) : next_(next) {}
  void emit(std::string event, std::string payload_json) override {
    if (event == "velmora:disconnect-failed") answered.push_back(services(*app).restore_failure->get());
    next_.emit(std::move(event), std::move(payload_json));
  }

  const AppHandle* app = nullptr;
  std::vector<std::optional<std::string>> answered;

 private:
  runtime::EventSink& next_;
};

constexpr const char* kBlocked = "io: Too many levels of symbolic links (os error 40)";

// A helper start-up cannot switch off runs on, with the kill switch holding all traffic: the page is
// told as of a disconnect that could not put the network back, and the text is kept before, for a
// page that starts to listen only after the event. A switch-off that goes well tells nothing, and nor
// does a helper whose heartbeat is stale (almost always long dead, and found again at every start
// while its path stays blocked).
TEST_P(RestoreFailureTest, AHelperStartUpCannotSwitchOffIsToldAndKept) {
  namespace fs = std::filesystem;
  const LeftHelper& c = GetParam();
  const std::string id = "0d0d0d0d0d0d";
  const fs::path stop_file = manager->runtime_dir() / ("tun-stop-" + id);
  fs::create_directories(helper_folder());
  fs::create_directories(manager->runtime_dir());
  if (c.kind == LeftHelper::Kind::Named) test::write_text(helper_folder() / "session", id + " 1\n");
  test::write_text(helper_folder() / ("heartbeat-" + id), "3\n");
  if (c.kind == LeftHelper::Kind::Stale)
    fs::last_write_time(helper_folder() / ("heartbeat-" + id),
                        fs::file_time_type::clock::now() - std::chrono::hours(1));
  if (c.path_blocked) fs::create_symlink(root.path() / "nowhere", stop_file);
  if (c.signed_in) {
    ASSERT_TRUE(credentials->store_key(kToken).ok());
  }
  if (c.session_there) runtime.block_on(put_empty_session(manager));
  std::thread helper;
  if (c.ends_when_asked)
    helper = std::thread([&] {
      if (eventually([&] { return fs::exists(stop_file); })) test::write_text(helper_folder() / ("done-" + id), "ok\n");
    });

  AskingSink sink{shell};
  AppHandle asking{sink, runtime, "0.0.0-test"};
  ASSERT_TRUE(register_services(asking, services(app)).ok());
  sink.app = &asking;

  runtime.block_on(restore_after_restart(asking));
  if (helper.joinable()) helper.join();

  std::vector<std::string> lines;
  for (const auto& e : shell.events_named("velmora:log")) lines.push_back(json::parse(e.payload));
  std::vector<std::string> expected;
  if (c.reason) expected.push_back(std::string("switching off the full device session left running: ") + c.reason);
  if (c.failure)
    expected.push_back(std::string("couldn't switch off the full device session left running: ") + c.failure);
  EXPECT_EQ(lines, expected);
  std::vector<json> told;
  for (const auto& e : shell.events_named("velmora:disconnect-failed")) told.push_back(json::parse(e.payload));
  const std::optional<std::string> failure = c.failure ? std::optional<std::string>(c.failure) : std::nullopt;
  EXPECT_EQ(told, failure ? std::vector<json>{*failure} : std::vector<json>{});
  EXPECT_EQ(sink.answered, failure ? std::vector{failure} : std::vector<std::optional<std::string>>{})
      << "a page that asked as the event went out was not answered the failure";
  EXPECT_EQ(services(app).restore_failure->get(), failure);
  if (c.ends_when_asked) {
    EXPECT_FALSE(fs::exists(stop_file)) << "the switch-off did not see the helper finish";
  }
  clear_session();
}

using Kind = LeftHelper::Kind;
INSTANTIATE_TEST_SUITE_P(
    SwitchOffs, RestoreFailureTest,
    ::testing::Values(
        LeftHelper{
            .name = "NobodySignedInPathBlocked", .path_blocked = true, .reason = "not signed in", .failure = kBlocked},
        LeftHelper{.name = "ASessionAlreadyTherePathBlocked",
                   .signed_in = true,
                   .session_there = true,
                   .path_blocked = true,
                   .reason = "another session started",
                   .failure = kBlocked},
        LeftHelper{.name = "NobodySignedInHelperEnds", .ends_when_asked = true, .reason = "not signed in"},
        LeftHelper{.name = "NoSessionFileNamesItPathBlocked",
                   .kind = Kind::Unnamed,
                   .path_blocked = true,
                   .reason = "another session took its place",
                   .failure = kBlocked},
        LeftHelper{.name = "StaleHeartbeatPathBlocked", .kind = Kind::Stale, .path_blocked = true}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace velmora

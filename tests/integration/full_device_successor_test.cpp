#include <fstream>

#include "app/connection_control.hpp"
#include "full_device_fixture.hpp"
#include "support/processes.hpp"

namespace velmora {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class FullDeviceSuccessorTest : public FullDeviceClockTest {
 protected:
  // At the connect's first wait: `old` is the one helper there; the stall it may stand in ends, and it
  // finds its stop file and finishes.
  std::function<void()> expect_asked_and_ended(const std::string& old, const fs::path& stall) {
    return [this, old, stall] {
      EXPECT_EQ(scripts().size(), 1u) << "a new helper started beside one that may still be alive";
      EXPECT_LE(running_helpers().size(), 1u) << "two helpers ran at once";
      if (!stall.empty()) fs::remove(stall);
      EXPECT_TRUE(test::eventually([&] { return present(marker("done", old)); }))
          << "the first helper was never asked to stop";
    };
  }
  // Connects, puts something the client did not make at the stop file's path, and disconnects: the
  // disconnect cannot ask the helper (`old`) to stop and says why, and the helper, never asked, runs on.
  void disconnect_unable_to_ask(std::string& old) {
    ASSERT_NO_FATAL_FAILURE(connect_on_clock());
    old = session_file_id();
    fs::create_symlink(home.path() / "nowhere", stop_file(old));
    Status disconnected;
    run_on_clock([&] { disconnected = client->runtime().block_on(connection_disconnect(app())); }, 30s);
    ASSERT_FALSE(disconnected.ok());
    EXPECT_EQ(disconnected.error().message(), "io: Too many levels of symbolic links (os error 40)");
    EXPECT_EQ(statuses().back(), "disconnected");
    EXPECT_EQ(running_helpers().size(), 1u) << "the helper that was never asked did not run on";
  }
  // Connects on the clock and checks that the first helper had ended before the second started.
  void connect_after(const std::string& old, const fs::path& stall = {}) {
    ASSERT_NO_FATAL_FAILURE(connect_on_clock(expect_asked_and_ended(old, stall)));
    EXPECT_TRUE(logged("waiting for an earlier full device session to end"));
    const std::string next = session_file_id();
    EXPECT_NE(next, old);
    EXPECT_TRUE(ended_before_started(old, next)) << "the two helpers ran at once";
    EXPECT_TRUE(test::eventually([&] { return running_helpers().size() == 1u; }));
    // The clock moves on only once the helper's done marker is there: moved on blindly, it would
    // outrun the helper's notice of its stop file.
    run_on_clock([&] { (void)client->runtime().block_on(connection_disconnect(app())); }, 30s,
                 [&] { return present(marker("done", next)); });
    EXPECT_TRUE(test::eventually([&] { return running_helpers().empty(); }));
  }
};

// Something the client did not make stands at the stop file's path: the disconnect cannot ask the
// helper to stop and says why. The helper, never asked, runs on; it stays on the list of those that
// may still be alive, and once the path is clear the next connect asks it and waits for its end, or
// the next disconnect asks it.
TEST_F(FullDeviceSuccessorTest, AHelperADisconnectCouldNotAskIsAskedByTheNextConnectOrDisconnect) {
  start_on_clock();
  sign_in_full_device();
  for (bool by_a_connect : {true, false}) {
    SCOPED_TRACE(by_a_connect ? "the next connect" : "the next disconnect");
    std::string old;
    ASSERT_NO_FATAL_FAILURE(disconnect_unable_to_ask(old));
    Status disconnected;

    fs::remove(stop_file(old));
    if (by_a_connect) {
      connect_after(old);
      continue;
    }
    run_on_clock([&] { disconnected = client->runtime().block_on(connection_disconnect(app())); }, 30s);
    EXPECT_TRUE(disconnected.ok());
    EXPECT_TRUE(test::eventually([&] { return present(marker("done", old)); })) << "the helper was never asked to stop";
    EXPECT_TRUE(test::eventually([&] { return running_helpers().empty(); }));
  }
}

// A full device disconnect could not ask its helper; the user then turns full device mode off. The
// proxy-mode session's disconnect, or the quit, asks that helper once the path is clear: it is the
// only stop left to ask it, as a proxy-mode connect does not wait on the helpers that may still live.
TEST_F(FullDeviceSuccessorTest, AHelperAFullDeviceDisconnectCouldNotAskIsAskedByAProxyModeDisconnectOrQuit) {
  start_on_clock();
  sign_in_full_device();
  for (Withdrawal how : {Withdrawal::Disconnect, Withdrawal::Quit}) {
    SCOPED_TRACE(how == Withdrawal::Disconnect ? "a proxy-mode disconnect" : "a quit in proxy mode");
    set_prefs([](Prefs& p) { p.tunMode = true; });
    std::string old;
    ASSERT_NO_FATAL_FAILURE(disconnect_unable_to_ask(old));
    Status disconnected;

    fs::remove(stop_file(old));
    set_prefs([](Prefs& p) { p.tunMode = false; });
    Status connected = AppError::internal("the connect never ended");
    run_on_clock([&] { connected = client->runtime().block_on(connection_connect(app())); }, 30s);
    ASSERT_TRUE(connected.ok()) << connected.error().message();
    EXPECT_EQ(statuses().back(), "connected");

    run_on_clock(
        [&] {
          if (how == Withdrawal::Disconnect) {
            disconnected = client->runtime().block_on(connection_disconnect(app()));
          } else {
            client->exit();
          }
        },
        30s);
    if (how == Withdrawal::Disconnect) {
      EXPECT_TRUE(disconnected.ok()) << disconnected.error().message();
    }
    EXPECT_TRUE(test::eventually([&] { return present(marker("done", old)); })) << "the helper was never asked to stop";
    EXPECT_TRUE(test::eventually([&] { return running_helpers().empty(); }));
  }
}

// The consent prompt starts the helper and is then closed by a disconnect before it tells the client:
// the helper runs (here in its silent first tunnel start, blind to its stop file) though the connect
// was withdrawn, and the next connect waits for its end.
TEST_F(FullDeviceSuccessorTest, AConnectWaitsForTheHelperAPromptStartedBeforeAWithdrawalClosedIt) {
  const fs::path stall = home.path() / "stall";
  helper_control({{"hold_after_start", true}, {"stall_starting", stall.string()}});
  std::ofstream(stall).close();
  start_on_clock();
  sign_in_full_device();
  std::string old;
  const auto old_started = [&] {
    old = started_besides({});
    // Past its copies' check (`session` names it): the next connect rewrites the source folder, and a
    // helper still checking would refuse it and end with an error, its last word, never reaching the stall.
    return !old.empty() && traced(old + " session started (kill switch: False)") && session_file_id() == old;
  };
  Status connected;
  {
    ClockedTask connecting(*clock, [&] { connected = client->runtime().block_on(connection_connect(app())); });
    ASSERT_TRUE(test::eventually(old_started)) << "the helper never started";
    helper_control(json::object());
    run_on_clock([&] { (void)client->runtime().block_on(connection_disconnect(app())); }, 30s);
    ASSERT_TRUE(test::eventually([&] { return connecting.ended(); })) << "the connect never ended";
  }
  ASSERT_FALSE(connected.ok());
  EXPECT_EQ(connected.error().message(), "system proxy: couldn't ask for administrator rights: withdrawn");
  EXPECT_TRUE(present(stop_file(old))) << "the helper the prompt started was not told to stop";

  connect_after(old, stall);
}

}  // namespace
}  // namespace velmora

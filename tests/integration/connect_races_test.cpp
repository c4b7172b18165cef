/*
 * Races between connect, disconnect and sign-out. Two requests run on std::async threads, each
 * blocking on the client's runtime, and are joined. Whatever order the requests took, the end
 * state is checked with expect_consistent against the statuses, the registry's proxy and the
 * running cores. Most tests repeat for three rounds under SCOPED_TRACE, to meet more than one
 * interleaving.
 */
#include <future>

#include "app/connection_control.hpp"
#include "connect_fixture.hpp"
#include "connection/account_session.hpp"
#include "connection/core_manager.hpp"
#include "connection/services.hpp"
#include "util/app_error.hpp"

namespace velmora {
namespace {

using test::Behaviour;
using RacesTest = ConnectTest;

// Whatever order two requests took, the client ends in a state that holds together: connected with
// the system proxy on the core, or disconnected with the user's own proxy and no core.
void expect_consistent(const std::string& state, const std::optional<std::string>& proxy, std::size_t cores,
                       const std::string& client_proxy) {
  // Connected means the registry's proxy is the client's address and exactly one core runs.
  if (state == "connected") {
    EXPECT_EQ(proxy, client_proxy);
    EXPECT_EQ(cores, 1u);
  } else {
    // Any state other than connected must be "disconnected", with a proxy other than the client's
    // and no core left.
    EXPECT_EQ(state, "disconnected");
    EXPECT_NE(proxy, client_proxy);
    EXPECT_EQ(cores, 0u);
  }
}

TEST_F(RacesTest, TwoConnectsAtOnceTheSecondWaitsThenIsBusy) {
  start_client();
  // The 300 ms slow port keeps the first connect in progress while the second arrives.
  sign_in_with_links({reality(vpn.add_port(Behaviour::slow(std::chrono::milliseconds(300))), "Oslo")});
  auto connect = [&] { return client->runtime().block_on(connection_connect(app())); };
  auto first = std::async(std::launch::async, connect);
  auto second = std::async(std::launch::async, connect);
  Status a = first.get(), b = second.get();
  // Exactly one of the two succeeds.
  ASSERT_NE(a.ok(), b.ok());
  EXPECT_EQ((a.ok() ? b : a).error().kind(), ErrorKind::Busy);
  // The Busy connect sends no status, so the page sees one connecting and connected pair.
  EXPECT_EQ(statuses(), (std::vector<std::string>{"connecting", "connected"}));
  EXPECT_TRUE(test::eventually([&] { return running_cores().size() == 1; }));
  EXPECT_EQ(proxy_server(), client_proxy());
}

TEST_F(RacesTest, AConnectDuringADisconnectIsNotUndone) {
  start_client();
  sign_in_with_links({reality(vpn.add_port(Behaviour::ok()), "Oslo")});
  // Each round starts connected.
  call("connect");
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    auto disconnecting =
        std::async(std::launch::async, [&] { return client->runtime().block_on(connection_disconnect(app())); });
    auto connecting =
        std::async(std::launch::async, [&] { return client->runtime().block_on(connection_connect(app())); });
    // The disconnect always succeeds; the connect may win, lose, or be refused as Busy.
    EXPECT_TRUE(disconnecting.get().ok());
    Status connected = connecting.get();
    std::string state = call("status")["state"];
    // A stopped core is killed, not awaited: it may still be exiting when the disconnect returns.
    const std::size_t cores_of_state = state == "connected" ? 1 : 0;
    ASSERT_TRUE(test::eventually([&] { return running_cores().size() == cores_of_state; }));
    EXPECT_EQ(statuses().back(), state);
    expect_consistent(state, proxy_server(), running_cores().size(), client_proxy());
    if (!connected.ok()) {
      EXPECT_EQ(connected.error().kind(), ErrorKind::Busy);
    }
    // Reconnect so the next round also starts from connected.
    if (state != "connected") call("connect");
  }
}

TEST_F(RacesTest, ASignOutNeverLeavesAConnectionOnTheDeletedKey) {
  start_client();
  const std::string link = reality(vpn.add_port(Behaviour::ok()), "Oslo");
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    sign_in_with_links({link});
    call("connect");
    // Clearing events makes the refusal check below count only this round's events.
    shell.clear_events();
    auto signing_out = std::async(std::launch::async, [&] {
      // The manager is fetched on the worker thread, then sign_out is run on the runtime.
      auto manager = services(app()).manager;
      return client->runtime().block_on(sign_out(manager, app()));
    });
    auto connecting =
        std::async(std::launch::async, [&] { return client->runtime().block_on(connection_connect(app())); });
    EXPECT_TRUE(signing_out.get().ok());
    Status connected = connecting.get();
    // The connect always fails here, either Busy or NotSignedIn.
    ASSERT_FALSE(connected.ok());
    EXPECT_TRUE(connected.error().kind() == ErrorKind::Busy || connected.error().kind() == ErrorKind::NotSignedIn);
    // Refused before it started, whichever read of the key refused it: the page is told why.
    std::vector<std::string> refusals;
    for (const auto& event : shell.events_named("velmora:connect-refused"))
      refusals.push_back(json::parse(event.payload));
    // Exactly one refusal, whose text is the connect's own error message.
    EXPECT_EQ(refusals, std::vector<std::string>{connected.error().message()});
    EXPECT_EQ(call("signed_in"), false);
    EXPECT_EQ(call("status")["state"], "disconnected");
    expect_users_proxy();
    EXPECT_TRUE(test::eventually([&] { return running_cores().empty(); }));
  }
}

TEST_F(RacesTest, ADisconnectDuringARaceLeavesNothingRunning) {
  start_client();
  // a and b refuse and c answers only after 800 ms; with a as the last route, its failure leads
  // into the race, which c keeps in flight.
  const std::uint16_t a = vpn.add_port(Behaviour::refuse()), b = vpn.add_port(Behaviour::refuse()),
                      c = vpn.add_port(Behaviour::slow(std::chrono::milliseconds(800)));
  sign_in_with_links({reality(a, "Oslo"), reality(b, "Oslo"), reality(c, "Oslo")});
  set_prefs([&](Prefs& p) { p.lastRoute = label(a); });

  auto connecting =
      std::async(std::launch::async, [&] { return client->runtime().block_on(connection_connect(app())); });
  // The "testing " line shows the race has begun before the disconnect is sent.
  ASSERT_TRUE(wait_for_log("testing "));
  Status disconnected = client->runtime().block_on(connection_disconnect(app()));
  EXPECT_TRUE(disconnected.ok());
  connecting.wait();  // connected meanwhile or failed; either way the disconnect came after it
  // Whether or not the connect had won, the disconnect leaves the state disconnected, the user's
  // proxy back and no core running.
  EXPECT_EQ(statuses().back(), "disconnected");
  expect_users_proxy();
  EXPECT_TRUE(test::eventually([&] { return running_cores().empty(); }));
}

}  // namespace
}  // namespace velmora

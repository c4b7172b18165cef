// The network test as a person runs it from the sign-in screen: the real executable's built-in test
// key leads to two ways in on loopback, one that gets through and one whose port refuses.
#include "account/access_key.hpp"
#include "e2e/real_client/real_client_fixture.hpp"
#include "support/fake_way_in.hpp"
#include "support/tcp_server.hpp"
#include "xray/share_link.hpp"

namespace velmora::e2e {
namespace {

class NetTest : public RealClient {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(RealClient::SetUp());
    auto bundle = account::decode_access_key(VELMORA_E2E_NETWORK_TEST_KEY);
    ASSERT_TRUE(bundle && bundle->l.size() == 2) << "build with the e2e preset: it holds a test key of two ways in";
    for (const std::string& link : bundle->l) {
      auto server = xray::parse_share_link(link);
      ASSERT_TRUE(server && server->host == "127.0.0.1") << "the test key's ways in must be on loopback";
      holds.push_back(std::make_unique<PortHold>(server->port));
      ASSERT_TRUE(holds.back()->held()) << holds.back()->why();
    }
    through = std::make_unique<test::FakeWayIn>(test::WayInScript::Pass, vpn);
    doors.push_back(std::make_unique<PanelDoor>(holds[0]->port(), through->port()));
    // Bound but never opened: every connect to the second way in is refused.
    doors.push_back(std::make_unique<PanelDoor>(holds[1]->port(), through->port()));
    for (const auto& door : doors) {
      ASSERT_TRUE(door->bound()) << "a way in's port is taken";
    }
    ASSERT_TRUE(doors[0]->open());
    panel.on("/api/probe", test::PanelReply::json(R"({"state":"ok"})"));
  }

  std::vector<std::unique_ptr<PortHold>> holds;
  std::unique_ptr<test::FakeWayIn> through;
  std::vector<std::unique_ptr<PanelDoor>> doors;
};

TEST_F(NetTest, RunsFromTheSignInScreenAndStops) {
  ASSERT_NO_FATAL_FAILURE(launch());
  ASSERT_NO_FATAL_FAILURE(click_on("push button", "Test this network"));
  ASSERT_TRUE(wait_for_heading("Network test"));
  ASSERT_TRUE(wait_for_text_containing("velmora works on this network."));
  ASSERT_TRUE(wait_for_heading("Ways in tried"));
  const auto shown = screen();
  const std::string through_name = "TCP, port " + std::to_string(holds[0]->port());
  const std::string refused_name = "TCP, port " + std::to_string(holds[1]->port());
  for (const std::string& text :
       {through_name, refused_name, std::string("Gets through"), std::string("Address blocked")})
    EXPECT_TRUE(find_containing(shown, text)) << text << " is not on the screen:\n" << describe(shown);
  // Signed out on a network that works: a key is offered.
  EXPECT_TRUE(find(shown, "push button", "Get an access key")) << describe(shown);
  shot("verdict");

  // Each fake server saw its part of the test: the service's probe, the reference sites, the direct
  // HTTPS probe of the way in and the request through it.
  EXPECT_FALSE(panel_requests_to("/api/probe").empty());
  EXPECT_FALSE(panel_requests_to("/").empty());
  EXPECT_GE(through->https_requests(), 1u);
  EXPECT_FALSE(vpn.handshakes().empty());

  // Now the way in that got through answers nothing: the test would wait out its limits, unless stopped.
  test::TcpServer silent([](test::TcpConnection& connection) { connection.drain(); });
  doors[0].reset();
  doors[0] = std::make_unique<PanelDoor>(holds[0]->port(), silent.port());
  ASSERT_TRUE(doors[0]->open());
  ASSERT_NO_FATAL_FAILURE(click_on("push button", "Test again"));
  ASSERT_TRUE(wait_for_text_containing("Testing this network"));
  ASSERT_TRUE(eventually([&] { return !cores().empty() && silent.connections() > 0; }))
      << "the test's core never ran or never tried the silent way in";
  shot("running");
  ASSERT_NO_FATAL_FAILURE(click_on("push button", "Stop the test"));
  ASSERT_TRUE(wait_for_text_containing("The test was stopped."));
  EXPECT_TRUE(eventually([&] { return cores().empty(); })) << "the test's core outlived the stop";
  EXPECT_TRUE(wait_for("the button to test again", [](const auto& e) { return find(e, "push button", "Test again"); }));
  shot("stopped");
  EXPECT_TRUE(running());
}

}  // namespace
}  // namespace velmora::e2e

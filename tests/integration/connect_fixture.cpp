/*
 * ConnectTest prepares each test for real connects under the test's home. SetUp reserves four
 * local ports, has the rig serve links for the token and the panel answer the info path with an
 * active account, and puts a proxy of the user's own into the registry before start.
 * start_client_with installs a tune_core hook that points the connection manager at the rig's
 * binaries and resources, the reserved ports, the test CA and short retry timings; the caller's
 * tune runs after these. The remaining helpers read back what the page was sent (status and log
 * events) and what the registry holds. TearDown exits the client and waits for cores to end before
 * the base fixture's teardown.
 */
#include "connect_fixture.hpp"

#include <chrono>

#include "account/access_key.hpp"
#include "platform/registry.hpp"
#include "settings/settings.hpp"
#include "support/ports.hpp"
#include "support/test_links.hpp"

namespace velmora {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// The user's own proxy: expect_users_proxy checks that it is back after a disconnect, a failure or
// a quit.
constexpr const char* kUsersProxy = "proxy.corp.example:3128";

}  // namespace

void ConnectTest::SetUp() {
  AppFixture::SetUp();
  // Ports of this test's own, so tests running at the same time do not share local ports.
  ports = LocalPorts{test::reserve_port(), test::reserve_port(), test::reserve_port(), test::reserve_port()};
  rig.serve_links(kRoadToken);
  panel.on(info_path(), account_with_status("active"));

  // ProxyEnable 1 with the user's server, so a test can tell a restored user proxy from the
  // client's.
  auto& registry = platform::Registry::current();
  ASSERT_TRUE(registry.set(platform::kInternetSettingsKey, "ProxyEnable", platform::RegValue::dword(1)).ok());
  ASSERT_TRUE(registry.set(platform::kInternetSettingsKey, "ProxyServer", platform::RegValue::text(kUsersProxy)).ok());
}

void ConnectTest::TearDown() {
  // Only a started client is exited, and any core still running at this point fails the test with
  // that message.
  if (client) {
    client->exit();
    EXPECT_TRUE(test::eventually([&] { return running_cores().empty(); })) << "a core outlived the client";
  }
  AppFixture::TearDown();
  // The client is released only after the base teardown has run.
  client.reset();
}

// The status is put into the JSON unescaped, so it must be plain text such as "active" or
// "expired".
test::PanelReply ConnectTest::account_with_status(const std::string& status) {
  return test::PanelReply::json(R"({"username":"road","status":")" + status +
                                R"(","used_traffic":1024,"data_limit":null,"expire":null})");
}

ClientOptions ConnectTest::road_options() {
  ClientOptions o = options();
  o.setup.endpoints.panel_url = panel.url("/", "localhost");
  o.setup.endpoints.panel_ip = "127.0.0.1";
  o.setup.endpoints.connectivity_url = test::CoreRig::connectivity_url();
  // DNS is loopback, and connectivity checks go to the rig's URL.
  o.setup.endpoints.dns_servers = "127.0.0.1";
  return o;
}

void ConnectTest::start_client(std::function<void(CoreSetup&)> tune) {
  start_client_with(road_options(), std::move(tune));
}

void ConnectTest::start_client_with(ClientOptions o, std::function<void(CoreSetup&)> tune) {
  // The lambda keeps its own copy of the ports, taken now.
  LocalPorts local = ports;
  o.setup.tune_core = [bin = rig.bin_folder(), resources = rig.resources_folder(), local, tune](CoreSetup& setup) {
    setup.locations = CoreLocations{{bin}, resources};
    setup.ports = local;
    setup.ca_file = test::CoreRig::ca_file();
    // Retries every 50 ms and a 3 s probe limit keep failing routes from slowing tests down.
    setup.timings.port_retry = 50ms;
    setup.timings.probe_retry = 50ms;
    setup.timings.probe_limit = 3s;
    // The caller's tune runs last, so it can override any of the settings above, such as the ports
    // or the timers.
    if (tune) tune(setup);
  };
  ASSERT_TRUE(start(std::move(o)).ok());
}

std::string ConnectTest::reality(std::uint16_t port, const std::string& place, const std::string& host) const {
  return test::reality_link(port, place, {.host = host});
}

std::string ConnectTest::hysteria(std::uint16_t port, const std::string& place, bool scrambled) const {
  return test::hysteria_link(port, place, scrambled);
}

std::string ConnectTest::cdn(std::uint16_t port, const std::string& place) const { return test::cdn_link(port, place); }

std::string ConnectTest::label(std::uint16_t port, bool split_hello) {
  return "127.0.0.1:" + std::to_string(port) + (split_hello ? "+split" : "");
}

void ConnectTest::sign_in_with_links(const std::vector<std::string>& links) {
  // The key carries the token and the links; sign_in answers null on success.
  json args{{"token", account::encode_access_key(kRoadToken, links)}};
  EXPECT_TRUE(call("sign_in", args.dump()).is_null());
}

void ConnectTest::set_prefs(const std::function<void(Prefs&)>& change) {
  // The update must succeed, or the test stops there.
  ASSERT_TRUE(app().state<Settings>()->update(change).ok());
}

Prefs ConnectTest::prefs() { return app().state<Settings>()->get(); }

std::vector<std::string> ConnectTest::statuses() const {
  std::vector<std::string> out;
  // Each status event's payload is a JSON object; only its "state" field is kept, in the order
  // sent.
  for (const auto& e : shell.events_named("velmora:status")) out.push_back(json::parse(e.payload)["state"]);
  return out;
}

std::vector<std::string> ConnectTest::log_lines() const {
  std::vector<std::string> out;
  // Each log event's payload is a JSON string.
  for (const auto& e : shell.events_named("velmora:log")) out.push_back(json::parse(e.payload));
  return out;
}

bool ConnectTest::logged(const std::string& line) const {
  auto lines = log_lines();
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

bool ConnectTest::wait_for_log(const std::string& prefix) const {
  // The whole log is read again on each poll, so a line sent at any time before the wait ends is
  // found.
  return test::eventually([&] {
    for (const auto& line : log_lines())
      if (line.starts_with(prefix)) return true;
    return false;
  });
}

std::optional<std::uint32_t> ConnectTest::proxy_enable() const {
  auto value = platform::read_dword(platform::Registry::current(), platform::kInternetSettingsKey, "ProxyEnable");
  // A failed read and an absent value both come back as nullopt.
  return value ? *value : std::nullopt;
}

std::optional<std::string> ConnectTest::proxy_server() const {
  auto value = platform::read_text(platform::Registry::current(), platform::kInternetSettingsKey, "ProxyServer");
  return value ? *value : std::nullopt;
}

void ConnectTest::expect_users_proxy() const {
  EXPECT_EQ(proxy_server(), kUsersProxy);
  EXPECT_EQ(proxy_enable(), 1u);
  // The backup must also be gone, so no later start restores from it.
  EXPECT_FALSE(fs::exists(runtime_folder() / "proxy_backup.json"));
}

}  // namespace velmora

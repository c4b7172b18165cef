// Time of a whole network test (the command, until its answer) against loopback servers with the
// product's time limits: once where every way in, the service and the reference sites answer, and
// once where every one of them swallows its connections, which the test's limits bound (about 10 s
// for the longest branch, the data requests after the core's start), not their sum.
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "account/access_key.hpp"
#include "app/app_context.hpp"
#include "app/client_app.hpp"
#include "diagnostics/nettest/test_setup.hpp"
#include "shell/headless/headless_shell.hpp"
#include "support/core_rig.hpp"
#include "support/fake_panel.hpp"
#include "support/fake_tray.hpp"
#include "support/fake_way_in.hpp"
#include "support/static_resolver.hpp"
#include "support/temp_home.hpp"
#include "support/test_links.hpp"
#include "xray/share_link.hpp"

using namespace velmora;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using test::WayInScript;

namespace {

// One scenario: its own servers, client and test account.
class Scenario {
 public:
  explicit Scenario(WayInScript script) {
    // Launch records cost a file per start: the figures leave them out.
    ::unsetenv("VELMORA_STANDIN_RECORD");
    for (int i = 0; i < 4; ++i) ways_.push_back(std::make_unique<test::FakeWayIn>(script, rig_.vpn));
    const std::vector<std::string> links = {
        test::reality_link(ways_[0]->port(), "A"), test::cdn_link(ways_[1]->port(), "B"),
        test::reality_link(ways_[2]->port(), "C"), test::hysteria_link(ways_[3]->port(), "D")};

    nettest::NetTestSetup setup;
    const bool answers = script == WayInScript::Pass;
    if (answers) {
      site_.otherwise(test::PanelReply{.status = 200, .headers = {{"Date", "Mon, 14 Dec 2026 12:00:00 GMT"}}});
      service_.on("/api/probe", test::PanelReply::json(R"({"state":"ok"})"));
    } else {
      site_.hang_handshakes(true);
      service_.hang_handshakes(true);
    }
    setup.sites = {
        {"big website", site_.url("/")}, {"cloudflare", site_.url("/")}, {"other digitalocean", site_.url("/")}};
    setup.ipv6_target = "[::ffff:127.0.0.1]:" + std::to_string(answers ? site_.port() : stalled_.port());
    setup.resolver = std::make_shared<test::StaticResolver>(std::map<std::string, std::string>{});
    setup.link_scan = nettest::network_link_scan;
    setup.proxy_reading = [] { return std::optional<nettest::ProxyReading>(); };
    setup.ca_file = test::CoreRig::ca_file();
    setup.fallback_key = account::encode_access_key("benchnettest01", links);

    ClientOptions o;
    o.context = generate_app_context();
    o.setup.args = {"velmora", "--minimized"};
    o.setup.endpoints = built_in_endpoints();
    o.setup.endpoints.api_origin = "https://127.0.0.1:" + std::to_string(service_.port());
    o.setup.endpoints.connectivity_url = test::CoreRig::connectivity_url();
    o.setup.endpoints.dns_servers = "127.0.0.1";
    o.setup.tray = &tray_;
    o.setup.tune_core = [bin = rig_.bin_folder()](CoreSetup& core) {
      core.locations = CoreLocations{{bin}, std::nullopt};
      core.ca_file = test::CoreRig::ca_file();
    };
    client_ = std::make_unique<ClientApp>(shell_, std::move(o));
    if (!client_->start().ok()) {
      std::fprintf(stderr, "the client did not start\n");
      std::exit(1);
    }
    shell_.drain();
    client_->handle().manage(std::make_shared<nettest::NetTestSetup>(setup));
  }
  ~Scenario() {
    client_->exit();
    client_.reset();
  }

  // One test, timed until its answer; the outcome it gave.
  double run_once(std::string& outcome) {
    const auto start = Clock::now();
    auto answer = shell_.invoke("network_test", "{}");
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    if (!answer.ok) {
      std::fprintf(stderr, "network_test failed: %s\n", answer.error.c_str());
      std::exit(1);
    }
    outcome = json::parse(answer.json)["outcome"].get<std::string>();
    return ms;
  }

 private:
  test::TempHome home_;
  test::CoreRig rig_{home_.path(), VELMORA_STANDIN_EXE};
  std::vector<std::unique_ptr<test::FakeWayIn>> ways_;
  test::FakePanel site_;
  test::FakePanel service_;
  test::StalledListener stalled_;
  shell::HeadlessShell shell_;
  test::FakeTray tray_;
  std::unique_ptr<ClientApp> client_;
};

void measure(const char* what, WayInScript script, int runs) {
  Scenario scenario(script);
  std::vector<double> times;
  std::string outcome;
  for (int i = 0; i < runs; ++i) times.push_back(scenario.run_once(outcome));
  std::sort(times.begin(), times.end());
  std::printf("%-44s %d runs: min %8.1f  median %8.1f  max %8.1f ms (outcome %s)\n", what, runs, times.front(),
              times[times.size() / 2], times.back(), outcome.c_str());
}

}  // namespace

int main() {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  std::printf("4 servers (3 VLESS, 1 Hysteria): 7 routes, product time limits\n");
  measure("every way in, the service and the sites answer", WayInScript::Pass, 7);
  measure("everything blackholed", WayInScript::Blackhole, 3);
  return 0;
}

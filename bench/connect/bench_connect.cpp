// Time from `connect` to Connected against the stand-in core on loopback, for the routes a user meets
// most, each beside its floor: one core start on the working route alone (the core's readiness plus
// one probe round trip through it). Prints the median and the fastest of a few runs.
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "account/access_key.hpp"
#include "app/client_app.hpp"
#include "connection/core_manager.hpp"
#include "connection/core_start.hpp"
#include "connection/local_ports.hpp"
#include "settings/settings.hpp"
#include "shell/headless/headless_shell.hpp"
#include "support/fake_panel.hpp"
#include "support/fake_tray.hpp"
#include "support/fake_vpn_server.hpp"
#include "support/eventually.hpp"
#include "support/ports.hpp"
#include "support/temp_home.hpp"
#include "support/test_ca.hpp"

using namespace velmora;
using namespace std::chrono_literals;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr const char* kToken = "benchtoken01";
constexpr const char* kUser = "5f2a1e3c-8d4b-4c6a-9e7f-1a2b3c4d5e6f";
constexpr int kRuns = 7;

std::string reality(std::uint16_t port, const std::string& place) {
  return std::string("vless://") + kUser + "@127.0.0.1:" + std::to_string(port) +
         "?security=reality&sni=www.example.org&pbk=j-FyWZcWexG1V7TKkOh7Cois19z-DCoJXIZl6Nq11qo&sid=ab12&fp=chrome"
         "&type=tcp#" + place;
}

struct Figures {
  double median_ms;
  double best_ms;
};

Figures summarise(std::vector<double> samples) {
  std::sort(samples.begin(), samples.end());
  return {samples[samples.size() / 2], samples.front()};
}

double since_ms(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

class Bench {
 public:
  Bench() {
    ::unsetenv("VELMORA_STANDIN_CONTROL");
    ::unsetenv("VELMORA_STANDIN_RECORD");
    const test::TestCa& ca = test::TestCa::shared();
    test::ServerCert check = ca.issue({"check.test"});
    vpn_.set_connectivity_host("check.test");
    vpn_.set_tls_identity(check.cert_pem, check.key_pem);
    panel_.on(std::string("/sub/") + kToken + "/info",
              test::PanelReply::json(R"({"username":"b","status":"active","used_traffic":0,"data_limit":null,"expire":null})"));
    // The subscription refresh that every core start makes through the tunnel finds the same links.
    panel_.on(std::string("/sub/") + kToken + "/links", [this](const test::RecordedRequest&) {
      std::lock_guard lock(links_mutex_);
      std::string body;
      for (const auto& link : links_) body += link + "\n";
      return test::PanelReply::text(body);
    });
    fs::create_directories(home_.path() / "bin");
    fs::create_symlink(VELMORA_STANDIN_EXE, home_.path() / "bin" / "xray");

    ClientOptions o;
    o.context = generate_app_context();
    o.setup.args = {"velmora", "--minimized"};
    o.setup.endpoints = built_in_endpoints();
    o.setup.endpoints.panel_url = panel_.url("/", "localhost");
    o.setup.endpoints.panel_ip = "127.0.0.1";
    o.setup.endpoints.connectivity_url = "https://check.test/generate_204";
    o.setup.endpoints.dns_servers = "127.0.0.1";
    o.setup.tray = &tray_;
    fs::path root = home_.path();
    o.setup.tune_core = [root](CoreSetup& setup) {
      setup.ports = LocalPorts{test::reserve_port(), test::reserve_port(), test::reserve_port(), test::reserve_port()};
      setup.locations = CoreLocations{{root / "bin"}, std::nullopt};
      setup.ca_file = test::TestCa::shared().ca_file().string();
    };
    client_ = std::make_unique<ClientApp>(shell_, std::move(o));
    if (!client_->start().ok()) {
      std::fprintf(stderr, "the client did not start\n");
      std::exit(1);
    }
    shell_.drain();
  }
  ~Bench() {
    client_->exit();
    client_.reset();
  }

  std::uint16_t port(testing::Behaviour behaviour) { return vpn_.add_port(behaviour); }

  void sign_in(const std::vector<std::string>& links) {
    {
      std::lock_guard lock(links_mutex_);
      links_ = links;
    }
    std::string args = json{{"token", account::encode_access_key(kToken, links)}}.dump();
    must(shell_.invoke("sign_in", args), "sign_in");
  }
  void prefs(const std::function<void(Prefs&)>& change) {
    (void)client_->handle().state<Settings>()->update(change);
  }

  // The previous core is killed without waiting; its ports are free again a moment later. Timing
  // starts once they are, so no run pays for the one before it.
  void wait_for_free_ports() {
    const LocalPorts& ports = client_->handle().state<CoreManager>()->ports();
    test::eventually([&] { return port_is_free(ports.socks) && port_is_free(ports.http) && port_is_free(ports.app); });
  }

  // One connect, timed until its answer (sent once Connected is published), then a disconnect.
  double connect_once() {
    wait_for_free_ports();
    auto start = Clock::now();
    must(shell_.invoke("connect"), "connect");
    double ms = since_ms(start);
    must(shell_.invoke("disconnect"), "disconnect");
    return ms;
  }

  // One core start on the route alone: the core's readiness plus one probe through it.
  double floor_once(const std::string& link) {
    AppHandle& app = client_->handle();
    auto manager = app.state<CoreManager>();
    std::vector<std::string> links{link};
    wait_for_free_ports();
    auto start = Clock::now();
    auto started = client_->runtime().block_on(start_core(manager, app, Prefs{}, kToken, links, xray::PairKind::Single, false));
    double ms = since_ms(start);
    if (!started) {
      std::fprintf(stderr, "floor start failed: %s\n", started.error().message().c_str());
      std::exit(1);
    }
    started->process.stop();
    return ms;
  }

 private:
  static void must(const shell::CommandAnswer& answer, const char* what) {
    if (answer.ok) return;
    std::fprintf(stderr, "%s failed: %s\n", what, answer.error.c_str());
    std::exit(1);
  }

  std::mutex links_mutex_;
  std::vector<std::string> links_;
  test::TempHome home_;
  testing::FakeVpnServer vpn_;
  test::FakePanel panel_;
  shell::HeadlessShell shell_;
  FakeTray tray_;
  std::unique_ptr<ClientApp> client_;
};

void report(const char* scenario, const std::vector<double>& runs, const std::vector<double>& floors) {
  Figures f = summarise(runs), base = summarise(floors);
  std::printf("%-46s median %7.1f ms  best %7.1f ms | floor median %6.1f ms | %.2fx floor\n", scenario, f.median_ms,
              f.best_ms, base.median_ms, f.median_ms / base.median_ms);
}

}  // namespace

int main() {
  Bench bench;
  std::vector<double> runs, floors;

  // The last good route works: it is tried first and alone.
  const std::uint16_t good = bench.port(testing::Behaviour::ok());
  std::vector<std::string> links{reality(bench.port(testing::Behaviour::refuse()), "Oslo"), reality(good, "Oslo")};
  bench.sign_in(links);
  bench.prefs([&](Prefs& p) { p.lastRoute = "127.0.0.1:" + std::to_string(good); });
  for (int i = 0; i < kRuns; ++i) runs.push_back(bench.connect_once());
  for (int i = 0; i < kRuns; ++i) floors.push_back(bench.floor_once(reality(good, "Oslo")));
  report("last good route working", runs, floors);

  // Ten (then twenty) routes, only the last works: the first fails alone, the other candidates (with
  // the split-hello copies) are raced in one core, the winner is started alone. The cost stays that of
  // three core starts whatever the number of routes.
  for (int count : {10, 20}) {
    runs.clear();
    links.clear();
    for (int i = 0; i < count - 1; ++i) links.push_back(reality(bench.port(testing::Behaviour::refuse()), "Oslo"));
    links.push_back(reality(bench.port(testing::Behaviour::ok()), "Oslo"));
    bench.sign_in(links);
    for (int i = 0; i < kRuns; ++i) {
      bench.prefs([](Prefs& p) { p.lastRoute.reset(); });
      runs.push_back(bench.connect_once());
    }
    const std::string scenario = std::to_string(count) + " routes, only the last works (raced)";
    report(scenario.c_str(), runs, floors);
  }

  // Speed mode: five working routes behind one balancer.
  runs.clear();
  links.clear();
  for (int i = 0; i < 5; ++i) links.push_back(reality(bench.port(testing::Behaviour::ok()), "Oslo"));
  bench.sign_in(links);
  bench.prefs([](Prefs& p) {
    p.routeMode = RouteMode::Speed;
    p.lastRoute.reset();
  });
  for (int i = 0; i < kRuns; ++i) runs.push_back(bench.connect_once());
  report("Speed mode, five routes", runs, floors);
  return 0;
}

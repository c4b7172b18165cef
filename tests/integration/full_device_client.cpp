// A client in a process of its own for the full device tests that kill it: signs in with the key it
// is given, turns full device mode on, connects, says "connected" (or the error) on standard output
// and then waits to be killed. Everything else (home, helper folder, knobs) comes from the
// environment the test gives it. Argument: a JSON file with the test's endpoints and ports.
#include <unistd.h>

#include <fstream>
#include <iostream>
#include <sstream>

#include "app/client_app.hpp"
#include "settings/settings.hpp"
#include "shell/headless/headless_shell.hpp"
#include "support/fake_tray.hpp"
#include "util/strict_json.hpp"

using namespace velmora;
namespace fs = std::filesystem;

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  std::ifstream in(argv[1]);
  std::stringstream text;
  text << in.rdbuf();
  const json given = json::parse(text.str());

  shell::HeadlessShell shell;
  test::FakeTray tray;
  ClientOptions o;
  o.context = generate_app_context();
  o.setup.args = {"velmora"};
  o.setup.endpoints = built_in_endpoints();
  o.setup.endpoints.panel_url = given.at("panel_url");
  o.setup.endpoints.panel_ip = "127.0.0.1";
  o.setup.endpoints.connectivity_url = given.at("connectivity_url");
  o.setup.endpoints.dns_servers = "127.0.0.1";
  o.setup.endpoints.cdn_trace_url = given.at("cdn_trace_url");
  o.setup.tray = &tray;
  o.executable = "/opt/velmora/velmora";
  o.setup.tune_core = [&given](CoreSetup& setup) {
    setup.locations = CoreLocations{{fs::path(given.at("bin").get<std::string>())},
                                    fs::path(given.at("resources").get<std::string>())};
    const auto& ports = given.at("ports");
    setup.ports = LocalPorts{ports[0], ports[1], ports[2], ports[3]};
    setup.ca_file = given.at("ca_file");
    if (given.contains("monitor_step_ms"))
      setup.keep_alive.monitor_step = std::chrono::milliseconds(given["monitor_step_ms"]);
  };
  const fs::path helper_folder = given.at("helper_folder").get<std::string>();
  o.setup.tune_full_device = [helper_folder](full_device::FullDeviceSetup& setup) {
    setup.helper_folder = helper_folder;
  };

  ClientApp client(shell, std::move(o));
  if (!client.start().ok()) return 3;
  shell.drain();
  json key{{"token", given.at("key")}};
  if (!shell.invoke("sign_in", key.dump()).ok) return 4;
  const bool kill_switch = given.at("kill_switch");
  (void)client.handle().state<Settings>()->update([kill_switch](Prefs& p) {
    p.tunMode = true;
    p.killSwitch = kill_switch;
  });
  auto answer = shell.invoke("connect");
  // The user then turns both off: the helper keeps running with the kill switch it was started with.
  if (given.value("settings_off_after_connect", false))
    (void)client.handle().state<Settings>()->update([](Prefs& p) {
      p.tunMode = false;
      p.killSwitch = false;
    });
  std::cout << (answer.ok ? std::string("connected") : "failed: " + answer.error) << std::endl;
  for (;;) ::pause();
}

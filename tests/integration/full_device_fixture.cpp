#include "full_device_fixture.hpp"

#include <signal.h>

#include <fstream>
#include <future>
#include <sstream>

#include "app/connection_control.hpp"
#include "support/processes.hpp"
#include "util/atomic_file.hpp"

namespace velmora {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

void FullDeviceTest::SetUp() {
  ConnectTest::SetUp();
  ::setenv("ProgramFiles", (home.path() / "programs").c_str(), 1);
  ::setenv("VELMORA_HELPER_RECORD", (home.path() / "scripts").c_str(), 1);
  ::unsetenv("VELMORA_HELPER_CONTROL");
  fs::create_symlink(fs::path(VELMORA_ELEVATE_EXE), rig.bin_folder() / "velmora-elevate");
  fs::create_directories(rig.resources_folder() / "binaries");
  std::ofstream(rig.resources_folder() / "binaries" / "wintun.dll") << "wintun stand-in\n";
  panel.on("/cdn-cgi/trace", test::PanelReply::text("fl=1\n"));
}

void FullDeviceTest::TearDown() {
  ConnectTest::TearDown();
  // A kill-switch helper outlives its client by design; none may outlive the test.
  for (pid_t helper : running_helpers()) ::kill(helper, SIGKILL);
  ::unsetenv("ProgramFiles");
  ::unsetenv("VELMORA_HELPER_RECORD");
  ::unsetenv("VELMORA_HELPER_CONTROL");
}

void FullDeviceTest::start_full_device_client(std::function<void(full_device::FullDeviceSetup&)> tune,
                                              std::function<void(CoreSetup&)> tune_core) {
  ClientOptions o = road_options();
  o.setup.endpoints.cdn_trace_url = panel.url("/cdn-cgi/trace", "localhost");
  fs::path folder = helper_folder();
  o.setup.tune_full_device = [folder, tune](full_device::FullDeviceSetup& setup) {
    setup.helper_folder = folder;
    if (tune) tune(setup);
  };
  start_client_with(std::move(o), std::move(tune_core));
}

void FullDeviceTest::sign_in_full_device(bool kill_switch, const std::string& host) {
  route = vpn.add_port(test::Behaviour::ok());
  sign_in_with_links({reality(route, "Oslo", host)});
  set_prefs([&](Prefs& p) {
    p.tunMode = true;
    p.killSwitch = kill_switch;
  });
}

std::string FullDeviceTest::session_file_id() const {
  auto text = read_file(helper_folder() / "session");
  if (!text) return {};
  std::istringstream words(*text);
  std::string id;
  words >> id;
  return id;
}

std::vector<std::string> FullDeviceTest::scripts() const {
  std::vector<std::string> ids;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(home.path() / "scripts", ec))
    if (entry.path().extension() == ".ps1") ids.push_back(entry.path().stem().string());
  return ids;
}

std::vector<std::string> FullDeviceTest::trace() const {
  std::vector<std::string> lines;
  std::ifstream in(helper_folder() / "trace.log");
  // "yyyy-MM-dd HH:mm:ss.fff " is 24 characters.
  for (std::string line; std::getline(in, line);) lines.push_back(line.size() > 24 ? line.substr(24) : line);
  return lines;
}

std::vector<pid_t> FullDeviceTest::running_helpers() const {
  std::vector<pid_t> found;
  const std::string runtime = runtime_folder().string();
  for (const auto& process : test::list_processes()) {
    if (process.name != "velmora-helper" || process.state == 'Z') continue;
    auto args = test::command_line(process.pid);
    if (!args) continue;
    for (const auto& arg : *args)
      if (arg.rfind(runtime, 0) == 0) {
        found.push_back(process.pid);
        break;
      }
  }
  return found;
}

void FullDeviceTest::helper_control(const json& knobs) {
  const fs::path file = home.path() / "helper-control.json";
  ASSERT_TRUE(write_file_atomic(file, knobs.dump()).ok());
  ::setenv("VELMORA_HELPER_CONTROL", file.c_str(), 1);
}

Status FullDeviceTest::connect_withdrawn(Withdrawal how, const std::function<bool()>& reached) {
  auto connecting =
      std::async(std::launch::async, [&] { return client->runtime().block_on(connection_connect(app())); });
  EXPECT_TRUE(test::eventually(reached)) << "the connect never got that far";
  if (how == Withdrawal::Disconnect) {
    EXPECT_TRUE(client->runtime().block_on(connection_disconnect(app())).ok());
  } else {
    client->exit();
  }
  return connecting.get();
}

}  // namespace velmora

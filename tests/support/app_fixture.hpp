#pragma once
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "app/client_app.hpp"
#include "shell/headless/headless_shell.hpp"
#include "support/client_history.hpp"
#include "support/fake_tray.hpp"
#include "support/ports.hpp"
#include "support/temp_home.hpp"
#include "util/strict_json.hpp"

namespace velmora::test {

// The client in-process on the headless shell, with every folder, the registry and the credential
// store under a fresh temporary home. The process-wide registry store and system proxy follow the
// home, so each test starts on a fresh registry and without a proxy backup, also when one process
// runs every test.
class AppFixture : public ::testing::Test {
 protected:
  TempHome home;
  shell::HeadlessShell shell;
  FakeTray tray;
  std::unique_ptr<ClientApp> client;
  // The built-in panel address points here: nothing answers, and nothing else can take the port.
  RefusingPort panel_port;

  // A failed test shows what the client logged and the statuses it went through.
  void TearDown() override {
    if (HasFailure()) print_client_history(shell, client ? &client->handle() : nullptr);
  }

  std::string built_in_panel() const { return "https://127.0.0.1:" + std::to_string(panel_port.port()) + "/"; }
  std::filesystem::path runtime_folder() const { return home.runtime_folder(); }
  std::filesystem::path config_folder() const { return home.config_folder(); }

  ClientOptions options(std::vector<std::string> args = {"velmora"}) {
    ClientOptions o;
    o.context = generate_app_context();
    o.setup.args = std::move(args);
    o.setup.endpoints = built_in_endpoints();
    o.setup.endpoints.panel_url = built_in_panel();
    o.setup.endpoints.panel_ip = "127.0.0.1";
    o.setup.tray = &tray;
    o.executable = "/opt/velmora/velmora";
    return o;
  }

  Status start(ClientOptions o) {
    client = std::make_unique<ClientApp>(shell, std::move(o));
    Status s = client->start();
    shell.drain();
    return s;
  }
  void start() { ASSERT_TRUE(start(options()).ok()); }

  AppHandle& app() { return client->handle(); }

  // Calls a command and returns its JSON result; fails the test when the command fails.
  json call(const std::string& command, const std::string& args = "{}") {
    auto answer = shell.invoke(command, args);
    EXPECT_TRUE(answer.ok) << command << ": " << answer.error;
    return answer.ok ? json::parse(answer.json) : json();
  }
  // Calls a command that must fail and returns its error text.
  std::string call_error(const std::string& command, const std::string& args = "{}") {
    auto answer = shell.invoke(command, args);
    EXPECT_FALSE(answer.ok) << command << " answered " << answer.json;
    return answer.error;
  }
};

}  // namespace velmora::test

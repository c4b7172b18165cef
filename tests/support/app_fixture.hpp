#pragma once
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>

#include "app/client_app.hpp"
#include "shell/headless/headless_shell.hpp"
#include "support/fake_tray.hpp"
#include "support/temp_dir.hpp"
#include "util/strict_json.hpp"

namespace velmora {

// The client in-process on the headless shell, with every folder, the registry and the credential
// store under a fresh temporary home. Each test runs in its own process (CTest runs one test case per
// process), so the process-wide registry and proxy backup start fresh too.
class AppFixture : public ::testing::Test {
 protected:
  TempDir home;
  shell::HeadlessShell shell;
  FakeTray tray;
  std::unique_ptr<ClientApp> client;

  void SetUp() override {
    ::setenv("HOME", home.path().c_str(), 1);
    ::setenv("XDG_DATA_HOME", (home.path() / "data").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (home.path() / "config").c_str(), 1);
    ::setenv("XDG_STATE_HOME", (home.path() / "state").c_str(), 1);
    ::unsetenv("VELMORA_REGISTRY_FILE");
    ::unsetenv("VELMORA_CREDENTIAL_STORE");
  }

  std::filesystem::path runtime_folder() const { return home.path() / "data" / "com.velmora.app" / "runtime"; }
  std::filesystem::path config_folder() const { return home.path() / "config" / "com.velmora.app"; }

  ClientOptions options(std::vector<std::string> args = {"velmora"}) {
    ClientOptions o;
    o.context = generate_app_context();
    o.setup.args = std::move(args);
    o.setup.endpoints = built_in_endpoints();
    o.setup.endpoints.panel_url = "https://127.0.0.1:9/";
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

}  // namespace velmora

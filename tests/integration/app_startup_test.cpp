/*
 * Integration tests of the client's start-up, each run in-process on the headless shell through
 * the fixture's start(). They check the main window's shape and visibility and the tray's first
 * texts, and how the minimized switch is matched. They cover a second start that arrives during or
 * after setup, the clean-up of leftover core files and of a system proxy left on, and the choice
 * of panel address. They cover the services setup needs, failures that end start-up and a failing
 * watchdog that does not. The last tests drive closing and the tray, and expect the shell's run
 * loop to return 0 once everything has closed.
 */
#include <future>
#include <fstream>

#include "connection/connection_context.hpp"
#include "connection/core_manager.hpp"
#include "connection/services.hpp"
#include "connection/system_proxy.hpp"
#include "net/tls_context.hpp"
#include "platform/autostart.hpp"
#include "platform/credential_store.hpp"
#include "platform/registry.hpp"
#include "support/app_fixture.hpp"
#include "support/eventually.hpp"
#include "util/atomic_file.hpp"

namespace velmora {
namespace {
namespace fs = std::filesystem;

using StartupTest = test::AppFixture;

// Default options carry no minimized switch, so the window is shown and focused, undecorated at
// 380 by 600, with exactly one shown event whose payload is "true"; the tray's status item is
// disabled and reads "Not connected".
TEST_F(StartupTest, ShowsTheMainWindowUnlessMinimized) {
  start();
  auto main = shell.window("main");
  ASSERT_TRUE(main);
  EXPECT_TRUE(main->visible);
  EXPECT_TRUE(main->focused);
  EXPECT_EQ(main->spec.width, 380);
  EXPECT_EQ(main->spec.height, 600);
  EXPECT_FALSE(main->spec.decorated);
  ASSERT_EQ(shell.events_named("velmora:shown").size(), 1u);
  EXPECT_EQ(shell.events_named("velmora:shown")[0].payload, "true");
  EXPECT_EQ(tray.item("status")->text, "Not connected");
  EXPECT_FALSE(tray.item("status")->enabled);
  EXPECT_EQ(tray.tooltip(), "velmora: Not connected");
}

TEST_F(StartupTest, MinimizedMatchesOnlyTheExactSwitch) {
  // Each case pairs an argument list with whether the window should still be shown, that is
  // whether has_minimized_arg must return false for it.
  const std::pair<std::vector<std::string>, bool> cases[] = {
      {{"velmora", "--minimized"}, false},
      {{"--minimized"}, false},
      {{"velmora", "--Minimized"}, true},
      {{"velmora", "--minimized=1"}, true},
  };
  // The lone {"--minimized"} case expects a match, so the first element is searched too; a
  // different case or an "=1" suffix is not a match. The streamed last argument names a failing
  // case.
  for (const auto& [args, shown] : cases) EXPECT_EQ(!has_minimized_arg(args), shown) << args.back();
  // The switch still counts when another argument comes before it.
  ASSERT_TRUE(start(options({"velmora", "x", "--minimized"})).ok());
  EXPECT_FALSE(shell.is_visible("main"));
  EXPECT_TRUE(shell.events_named("velmora:shown").empty());
}

// Started with the session (minimized), then opened by the user while setup still ran: that request
// used to be acknowledged and lost, and the window never appeared.
TEST_F(StartupTest, SecondStartDuringSetupShowsTheWindowWhenSetupEnds) {
  // Firing before start() queues a second start while setup has not yet finished.
  auto second_starts = std::make_shared<SecondStarts>();
  second_starts->fire();
  ClientOptions o = options({"velmora", "--minimized"});
  o.second_starts = second_starts;
  // Although the run starts minimized, the queued second start shows the window once setup ends.
  ASSERT_TRUE(start(std::move(o)).ok());
  EXPECT_TRUE(shell.is_visible("main"));

  // After setup a second start goes through the shell's queue, so drain() must run it before
  // visibility is checked.
  shell.hide_window("main");
  second_starts->fire();
  shell.drain();
  EXPECT_TRUE(shell.is_visible("main")) << "a start after setup is answered at once";

  // Once exit() has been called, a further second start must not bring the window back.
  shell.hide_window("main");
  client->exit();
  second_starts->fire();
  shell.drain();
  EXPECT_FALSE(shell.is_visible("main")) << "a start while the client ends is dropped";
}

// The runtime folder gets a stale core config, a half-written temporary copy and a config in the
// race subfolder. The registry holds a loopback proxy and the backup holds the user's earlier
// proxy, "corp:3128".
TEST_F(StartupTest, RemovesStaleCoreConfigAndRestoresALeftOverProxy) {
  fs::create_directories(runtime_folder());
  std::ofstream(runtime_folder() / "config.json") << "{}";
  std::ofstream(runtime_folder() / "config.json.tmp") << "{";
  fs::create_directories(runtime_folder() / "race");
  std::ofstream(runtime_folder() / "race" / "config.json") << "{}";
  auto& reg = platform::Registry::current();
  const char* key = platform::kInternetSettingsKey;
  ASSERT_TRUE(reg.set(key, "ProxyEnable", platform::RegValue::dword(1)).ok());
  ASSERT_TRUE(reg.set(key, "ProxyServer", platform::RegValue::text("127.0.0.1:1081")).ok());
  ASSERT_TRUE(
      write_file_atomic(runtime_folder() / "proxy_backup.json",
                        R"({"proxy_enable":1,"proxy_server":"corp:3128","proxy_override":null,"auto_config_url":null})")
          .ok());
  // Start-up must delete all three config files and the backup, and write the backed-up proxy
  // server back to the registry.
  start();
  EXPECT_FALSE(fs::exists(runtime_folder() / "config.json"));
  EXPECT_FALSE(fs::exists(runtime_folder() / "config.json.tmp"));
  EXPECT_FALSE(fs::exists(runtime_folder() / "race" / "config.json"));
  EXPECT_FALSE(fs::exists(runtime_folder() / "proxy_backup.json"));
  // The outer dereference takes the read's result and the inner one its optional value.
  EXPECT_EQ(**platform::read_text(reg, key, "ProxyServer"), "corp:3128");
}

TEST_F(StartupTest, SwitchesOffOurProxyWithoutBackup) {
  auto& reg = platform::Registry::current();
  const char* key = platform::kInternetSettingsKey;
  ASSERT_TRUE(reg.set(key, "ProxyEnable", platform::RegValue::dword(1)).ok());
  ASSERT_TRUE(reg.set(key, "ProxyServer", platform::RegValue::text("127.0.0.1:1081")).ok());
  start();
  EXPECT_EQ(**platform::read_dword(reg, key, "ProxyEnable"), 0u);
}

TEST_F(StartupTest, PanelAddressChoice) {
  struct Case {
    const char* name;
    std::string settings;
    std::string url;
    std::optional<std::string> pin;
  };
  const Case cases[] = {
      {"no stored panel", "{}", built_in_panel(), "127.0.0.1"},
      {"http stored panel is ignored", R"({"panelUrl":"http://p.example:80/","panelIp":"10.0.0.1"})", built_in_panel(),
       "127.0.0.1"},
      {"https stored panel with IPv6 pin", R"({"panelUrl":"https://p.example:8443/","panelIp":"::1"})",
       "https://p.example:8443/", "::1"},
      {"https stored panel with a bad pin", R"({"panelUrl":"https://p.example:8443/","panelIp":"nope"})",
       "https://p.example:8443/", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // trunc overwrites the previous case's settings, so each case reads only its own.
    fs::create_directories(config_folder());
    std::ofstream(config_folder() / "settings.json", std::ios::trunc) << c.settings;
    // A separate shell and ClientApp per case make each case's start read settings.json afresh.
    shell::HeadlessShell local_shell;
    ClientApp local(local_shell, options());
    ASSERT_TRUE(local.start().ok());
    auto manager = services(local.handle()).manager;
    EXPECT_EQ(manager->panel.get().url, c.url);
    EXPECT_EQ(manager->panel.get().ip, c.pin);
  }
}

TEST_F(StartupTest, BadBuiltInPanelAddressEndsStartUp) {
  auto o = options();
  // The fixture's panel port is kept, so only the http scheme makes the built-in address bad.
  o.setup.endpoints.panel_url = "http://127.0.0.1:" + std::to_string(panel_port.port()) + "/";
  auto s = start(std::move(o));
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().message(), "internal: VELMORA_PANEL_URL must be https");
  // A failed start leaves set_up() false.
  EXPECT_FALSE(client->set_up());
  // The exit path needs the connection manager, which setup never registered: it used to end the
  // process before the failure could be shown.
  client->exit();
}

// A service the client registers before set-up that is missing ends start-up there, rather than
// leaving a command or a connect to run without it.
TEST_F(StartupTest, AServiceMissingAtSetUpEndsStartUp) {
  // The names are in the order of the manage() calls below; round left_out skips the service at
  // that index and expects its name in the error.
  const std::string names[] = {"the window shell", "the credential store", "the autostart entry", "the endpoints",
                               "the exit request"};
  runtime::Runtime runtime{1, 1};
  platform::FileCredentialStore store{home.path() / "store"};
  for (std::size_t left_out = 0; left_out < std::size(names); ++left_out) {
    // A fresh handle each round, so services managed in an earlier round never carry over.
    AppHandle bare{shell, runtime, "0.0.0"};
    // The aliasing constructor with an empty owner points at the fixture's shell without owning
    // it, so the handle never deletes it.
    if (left_out != 0) bare.manage(std::shared_ptr<shell::Shell>(std::shared_ptr<shell::Shell>(), &shell));
    if (left_out != 1) bare.manage(std::make_shared<account::CredentialStorage>(store, std::nullopt));
    if (left_out != 2)
      bare.manage(std::make_shared<platform::Autostart>(platform::Registry::current(), "/opt/velmora/velmora"));
    if (left_out != 3) bare.manage(std::make_shared<Endpoints>(options().setup.endpoints));
    if (left_out != 4) bare.manage(std::make_shared<ExitRequested>());
    // Each round expects the text "internal: " followed by the missing service's name and " is not
    // set up".
    const Status set_up = setup_app(bare, options().setup);
    ASSERT_FALSE(set_up.ok()) << names[left_out];
    EXPECT_EQ(set_up.error().message(), "internal: " + names[left_out] + " is not set up");
  }
}

// The watchdog hook returns an I/O error, yet start() must still succeed; the promise records
// which folder the hook was given.
TEST_F(StartupTest, WatchdogFailureIsOnlyReported) {
  auto o = options();
  auto seen = std::make_shared<std::promise<fs::path>>();
  o.setup.start_watchdog = [seen](const fs::path& runtime) -> Status {
    seen->set_value(runtime);
    return AppError::io_text("no such file");
  };
  ASSERT_TRUE(start(std::move(o)).ok());
  // get() blocks until the hook has run, so this also proves it was called, with the runtime
  // folder.
  EXPECT_EQ(seen->get_future().get(), runtime_folder());
}

// The first connect of a run must not wait for the system's certificates: start-up loads them once,
// before any request asks for them.
TEST_F(StartupTest, LoadsTheSystemCertificatesOnceBeforeAnyRequest) {
  start();
  // The load may finish after start() returns, so the count is polled; equal to 1 means it
  // happened once and not again.
  EXPECT_TRUE(test::eventually([] { return net::system_trust_loads() == 1; }));
}

TEST_F(StartupTest, CloseHidesToTrayOrClosesEverything) {
  // Close to tray is on by default: closing the main window only hides it, and the last shown
  // event carries "false".
  start();
  EXPECT_TRUE(shell.request_close("main"));
  EXPECT_FALSE(shell.is_visible("main"));
  EXPECT_EQ(shell.events_named("velmora:shown").back().payload, "false");

  // With close to tray off, closing the main window closes every window, the extra one too, and
  // request_close reports false.
  call("set_close_to_tray", R"({"on":false})");
  shell.create_window({.label = "terminal"});
  EXPECT_FALSE(shell.request_close("main"));
  EXPECT_FALSE(shell.has_window("terminal"));
  EXPECT_FALSE(shell.has_window("main"));
  // With no window left, the run loop returns 0.
  EXPECT_EQ(shell.run(), 0);
}

TEST_F(StartupTest, TrayOpenShowsAndQuitEndsTheLoop) {
  // Started minimized, the window stays hidden until the tray's open item shows it; quit then ends
  // the run loop with 0.
  ASSERT_TRUE(start(options({"velmora", "--minimized"})).ok());
  tray.click("open");
  EXPECT_TRUE(shell.is_visible("main"));
  tray.click("quit");
  EXPECT_EQ(shell.run(), 0);
}

}  // namespace
}  // namespace velmora

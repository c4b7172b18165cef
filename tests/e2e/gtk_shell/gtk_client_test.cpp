// The client on the real window shell under Xvfb, quit the way the executable quits it: what the page
// sent just before the quit is in the user's files at the next start.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "app/client_app.hpp"
#include "e2e/gtk_shell/gtk_test_loop.hpp"
#include "shell/gtk/gtk_shell.hpp"
#include "support/fake_tray.hpp"
#include "support/files.hpp"
#include "support/ports.hpp"
#include "support/temp_home.hpp"
#include "util/endpoints.hpp"
#include "util/strict_json.hpp"

namespace velmora {
namespace {

// The user picks Russian and quits from the tray at once: the page's command is still on its way when
// the client starts to quit.
TEST(GtkClient, ALanguagePickedRightBeforeTheQuitIsInTheSettingsFile) {
  test::TempHome home;
  test::RefusingPort panel_port;
  test::FakeTray tray;
  auto made = shell::gtk::make_gtk_shell(
      {.version = "9.9.9-test", .data_dir = home.path() / "data" / "com.velmora.app" / "webview"});
  ASSERT_TRUE(made) << made.error().message();
  std::unique_ptr<shell::gtk::GtkShell> shell = std::move(made).value();
  bool loaded = false;
  shell->set_load_handler([&](std::string_view label) { loaded = loaded || label == "main"; });

  ClientOptions options;
  options.context = generate_app_context();
  options.setup.args = {"velmora"};
  options.setup.endpoints = built_in_endpoints();
  options.setup.endpoints.panel_url = "https://127.0.0.1:" + std::to_string(panel_port.port()) + "/";
  options.setup.endpoints.panel_ip = "127.0.0.1";
  options.setup.tray = &tray;
  options.executable = "/opt/velmora/velmora";
  auto client = std::make_unique<ClientApp>(*shell, std::move(options));
  ASSERT_TRUE(client->start());
  ASSERT_TRUE(test::pump_until([&] { return loaded; })) << "the page never finished loading";

  // Nothing turns the loop between the page's call and the quit, as when the quit comes first.
  ASSERT_TRUE(shell->evaluate_script("main", "velmora.invoke('set_language', {lang: 'ru'});"));
  client->exit();
  EXPECT_EQ(tray.item("quit")->text, "Выход") << "the tray follows the language";
  client.reset();
  shell.reset();

  auto settings = parse_strict_json(test::file_text(home.config_folder() / "settings.json"));
  ASSERT_TRUE(settings) << "no settings were stored";
  EXPECT_EQ((*settings)["language"], "ru");
}

}  // namespace
}  // namespace velmora

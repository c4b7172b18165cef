#include "app/client_app.hpp"

#include <iostream>

#include "app/commands.hpp"
#include "app/tray_actions.hpp"
#include "app/window_events.hpp"
#include "app/window_shell.hpp"
#include "connection/connection_context.hpp"
#include "platform/known_folders.hpp"

namespace velmora {
namespace fs = std::filesystem;

fs::path credential_store_folder() { return platform::KnownFolders::credential_store().value_or(fs::path()); }

ClientApp::ClientApp(shell::Shell& shell, ClientOptions options)
    : options_(std::move(options)), app_(shell, runtime_, options_.context.version) {
  // The shell outlives the client: the handle only borrows it.
  app_.manage(std::shared_ptr<shell::Shell>(std::shared_ptr<shell::Shell>(), &shell));
  credential_store_ = std::make_unique<platform::FileCredentialStore>(credential_store_folder());
  auto folder = app_data_dir();
  app_.manage(std::make_shared<account::CredentialStorage>(*credential_store_,
                                                           folder ? std::optional<fs::path>(*folder) : std::nullopt,
                                                           [](std::string_view line) { std::cerr << line << "\n"; }));
  app_.manage(std::make_shared<platform::Autostart>(platform::Registry::current(), options_.executable));
  app_.manage(std::make_shared<Endpoints>(options_.setup.endpoints));
  app_.manage(std::make_shared<ExitRequested>());

  bridge_ = std::make_unique<CommandBridge>(app_, make_command_table());
  shell.set_command_handler([this](std::string, std::string command, std::string args, shell::CommandReply reply) {
    bridge_->invoke(command, args, std::move(reply));
  });
  shell.set_close_handler([this](std::string_view label) { return on_close_request(app_, label); });
}

ClientApp::~ClientApp() {
  if (options_.second_starts) options_.second_starts->close();
  runtime_.shutdown();
}

Status ClientApp::start() {
  window_shell(app_).create_window(options_.context.main_window);
  Status set_up = setup_app(app_, options_.setup);
  set_up_ = set_up.ok();
  if (set_up && options_.second_starts) {
    options_.second_starts->ready([this] { window_shell(app_).post([this] { show_main_window(app_); }); });
  }
  return set_up;
}

// The disconnect comes first, so a connect under way gives up before its next step rather than going
// on while the pages close (a consent prompt opening after the quit); it also makes every later connect
// give up at once, one the tray starts meanwhile included. Then the windows close while the services
// still live: a setting the page sent just before the quit is stored rather than refused.
void ClientApp::exit() {
  if (options_.second_starts) options_.second_starts->close();
  if (!set_up_) return;
  on_exit(app_);
  window_shell(app_).close_pages([this](std::string_view command) { return bridge_->stores_setting(command); });
}

}  // namespace velmora

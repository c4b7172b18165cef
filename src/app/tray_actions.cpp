/*
 * Handles the tray menu items. Open and quit act on the shell at once. Toggle spawns a coroutine
 * that connects or disconnects based on the status it reads, and shows the main window when that
 * fails.
 */
#include "app/tray_actions.hpp"

#include "app/connection_control.hpp"
#include "app/window_shell.hpp"
#include "connection/core_manager.hpp"
#include "connection/services.hpp"
#include "runtime/runtime.hpp"

namespace velmora {

namespace {

// The toggle decides on the status it reads; a failure shows the window, where the error is shown.
boost::asio::awaitable<void> tray_toggle(AppHandle& app) {
  // Before the services are registered, the toggle does nothing.
  if (!services_registered(app)) co_return;
  auto manager = services(app).manager;
  CoreStatus status = manager->status_snapshot();
  Status outcome;
  // Connected and Reconnecting disconnect, Connecting does nothing, and Disconnected or an error
  // connects.
  if (std::holds_alternative<Connected>(status) || std::holds_alternative<Reconnecting>(status)) {
    outcome = co_await connection_disconnect(app);
  } else if (std::holds_alternative<Connecting>(status)) {
    co_return;
  } else {
    outcome = co_await connection_connect(app);
  }
  if (!outcome) window_shell(app).post([&app] { show_main_window(app); });
}

}  // namespace

void on_tray_menu_event(AppHandle& app, std::string_view id) {
  if (id == "open") {
    show_main_window(app);
  } else if (id == "quit") {
    window_shell(app).quit(0);
  } else if (id == "toggle") {
    app.runtime().spawn(tray_toggle(app));
  }
}

}  // namespace velmora

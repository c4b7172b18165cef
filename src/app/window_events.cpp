/*
 * Reacts at the window level: shows the main window and tells the page, handles close requests,
 * and disconnects when the loop ends.
 */
#include "app/window_events.hpp"

#include "app/connection_control.hpp"
#include "app/tray_actions.hpp"
#include "app/window_shell.hpp"
#include "settings/current_settings.hpp"

namespace velmora {

void show_main_window(const AppHandle& app) {
  auto& shell = window_shell(app);
  if (!shell.has_window("main")) return;
  shell.show_window("main");
  shell.unminimize_window("main");
  shell.focus_window("main");
  app.emit("velmora:shown", "true");
}

// Only the main window is handled. With closeToTray, it hides and the close is refused. Otherwise
// the troubleshooting window closes with it and the close goes ahead.
bool on_close_request(AppHandle& app, std::string_view label) {
  if (label != "main") return false;
  if (current_settings(app).closeToTray) {
    window_shell(app).hide_window("main");
    app.emit("velmora:shown", "false");
    return true;
  }
  if (window_shell(app).has_window("terminal")) window_shell(app).close_window("terminal");
  return false;
}

void on_exit(AppHandle& app) { disconnect_blocking(app); }

}  // namespace velmora

#include "app/window_events.hpp"

#include "app/connection_control.hpp"
#include "app/tray_actions.hpp"
#include "settings/current_settings.hpp"

namespace velmora {

void show_main_window(const AppHandle& app) {
  auto& shell = app.shell();
  if (!shell.has_window("main")) return;
  shell.show_window("main");
  shell.unminimize_window("main");
  shell.focus_window("main");
  app.emit("velmora:shown", "true");
}

bool on_close_request(AppHandle& app, std::string_view label) {
  if (label != "main") return false;
  if (current_settings(app).closeToTray) {
    app.shell().hide_window("main");
    app.emit("velmora:shown", "false");
    return true;
  }
  if (app.shell().has_window("terminal")) app.shell().close_window("terminal");
  return false;
}

void on_exit(AppHandle& app) { disconnect_blocking(app); }

}  // namespace velmora

#pragma once
#include <string_view>

#include "runtime/app_handle.hpp"

namespace velmora {

// Shows, unminimises and focuses the main window, then tells the page. Main thread.
void show_main_window(const AppHandle& app);
// The tray menu: "open", "quit", "toggle"; other ids are ignored. Main thread.
void on_tray_menu_event(AppHandle& app, std::string_view id);

}  // namespace velmora

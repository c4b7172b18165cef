#pragma once
#include <string>
#include <string_view>

#include "connection/core_status.hpp"
#include "runtime/app_handle.hpp"
#include "shell/shell.hpp"
#include "util/result.hpp"

namespace velmora {

// The tray's menu items, registered by build_tray; the tray object lives for the process.
struct TrayItems {
  shell::Tray* tray = nullptr;
};

std::string tray_lang(const AppHandle& app);
std::string tray_label(std::string_view key, std::string_view lang);
std::string tray_open_text(std::string_view lang);
std::string tray_quit_text(std::string_view lang);

// Builds the menu for the current status and registers TrayItems.
Status build_tray(AppHandle& app, shell::Tray& tray);
// Re-texts the status line, the toggle item and the tooltip. Any thread; never waits.
void update_tray(const AppHandle& app, const CoreStatus& status);
// Re-texts the open and quit items after a language change. Main thread.
void retext_tray_items(const AppHandle& app);

}  // namespace velmora

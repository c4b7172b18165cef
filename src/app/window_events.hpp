#pragma once
#include <string_view>

#include "runtime/app_handle.hpp"

namespace velmora {

// A close request of a window; true keeps it open (the main window hides to the tray).
bool on_close_request(AppHandle& app, std::string_view label);
// The event loop has ended: disconnect fully, blocking the main thread, before the process exits.
void on_exit(AppHandle& app);

}  // namespace velmora

#pragma once
#include "runtime/app_handle.hpp"
#include "runtime/service.hpp"
#include "shell/shell.hpp"

namespace velmora {

// The window shell the client runs on. ClientApp registers it before anything can ask for it.
inline shell::Shell& window_shell(const AppHandle& app) { return *service<shell::Shell>(app); }

}  // namespace velmora

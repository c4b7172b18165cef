#pragma once
#include "settings/settings.hpp"
#include "shell/app_handle.hpp"

namespace velmora {

// A copy of the stored preferences, or the defaults before the store is registered.
inline Prefs current_settings(const AppHandle& app) {
  auto settings = app.state<Settings>();
  return settings ? settings->get() : Prefs{};
}

}  // namespace velmora

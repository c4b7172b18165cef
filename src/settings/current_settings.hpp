#pragma once
#include "runtime/app_handle.hpp"
#include "settings/settings.hpp"

namespace velmora {

// A copy of the stored preferences, or the defaults before the store is registered.
inline Prefs current_settings(const AppHandle& app) {
  auto settings = app.state<Settings>();
  return settings ? settings->get() : Prefs{};
}

}  // namespace velmora

#pragma once
#include "runtime/service.hpp"
#include "settings/settings.hpp"

namespace velmora {

// A copy of the stored preferences; the store is registered at set-up, before anything reads them.
inline Prefs current_settings(const AppHandle& app) { return service<Settings>(app)->get(); }

}  // namespace velmora

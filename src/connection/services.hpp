#pragma once
#include <memory>

#include "util/result.hpp"

namespace velmora {

class AppHandle;
class CoreManager;
class DebugState;
struct RestoreFailure;
class Settings;
struct ExitRequested;
namespace account {
class CredentialStorage;
}
namespace full_device {
class FullDeviceMode;
}

// The services that connections, the diagnostics and the commands share, built once at set-up and
// registered as one value: nobody looks them up one by one, and once registered none is missing.
struct Services {
  std::shared_ptr<CoreManager> manager;
  std::shared_ptr<Settings> settings;
  std::shared_ptr<account::CredentialStorage> credentials;
  std::shared_ptr<const full_device::FullDeviceMode> full_device_mode;
  std::shared_ptr<ExitRequested> exit;
  std::shared_ptr<DebugState> debug;
  std::shared_ptr<RestoreFailure> restore_failure;
};

// Registers `services` for `app`, and the settings store and the debug ring also on their own, for the
// layers below this one that cannot see the struct (`current_settings`, `debug_push`). A service left
// empty is an Internal error naming it, and nothing is registered: set-up ends there.
Status register_services(AppHandle& app, Services services);

// The services registered at set-up; ends the process when called before, a broken start-up.
const Services& services(const AppHandle& app);

// Whether set-up has registered the services: commands the page sends earlier are refused.
bool services_registered(const AppHandle& app);

}  // namespace velmora

#pragma once
#include <atomic>
#include <memory>
#include <string>

#include "connection/core_setup.hpp"
#include "connection/full_device/full_device_mode.hpp"
#include "settings/prefs.hpp"
#include "util/result.hpp"

namespace velmora {

class AppHandle;
class CoreManager;
class DebugState;
class Settings;
namespace account {
class CredentialStorage;
}

// Set once by the exit path before it disconnects: a connect in progress gives up at its next step
// (before the next route, the race or the account check) instead of trying every route first, so
// quitting waits for one attempt at most. Managed state; a client without it never gives up.
struct ExitRequested {
  std::atomic<bool> value{false};
};
// True once the exit path has asked connects in progress to give up.
bool exit_requested(const AppHandle& app);

// What connect, the route choice, the core start, the reconnect loop and disconnect work with,
// gathered once from the application's managed state when one of them begins, so none of their
// steps looks anything up on its own. `app` carries the events, the log and the runtime. Every
// pointer is set: set-up registers each of these services before a connection can begin.
struct ConnectionContext {
  std::shared_ptr<CoreManager> manager;
  const AppHandle& app;
  std::shared_ptr<Settings> settings;
  std::shared_ptr<account::CredentialStorage> credentials;
  std::shared_ptr<const full_device::FullDeviceMode> full_device_mode;
  std::shared_ptr<ExitRequested> exit;
  std::shared_ptr<DebugState> debug;
  LocalPorts ports;  // the manager's

  // A copy of the stored preferences.
  Prefs prefs() const;
  // True once the exit path has asked connects in progress to give up.
  bool exit_requested() const;
  // The stored access key: NotSignedIn without one; the store's error otherwise.
  Result<std::string> stored_token() const;
};

// The context of `manager` with the application's services; ends the process when set-up did not
// register one of them.
ConnectionContext connection_context(std::shared_ptr<CoreManager> manager, const AppHandle& app);

}  // namespace velmora

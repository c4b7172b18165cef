#pragma once
#include <memory>
#include <string>

#include "connection/connection_hooks.hpp"
#include "connection/core_setup.hpp"
#include "settings/prefs.hpp"
#include "util/result.hpp"

namespace velmora {

class AppHandle;
class CoreManager;
class DebugState;
class Settings;
struct ExitRequested;
namespace account {
class CredentialStorage;
}

// What connect, the route choice, the core start, the reconnect loop and disconnect work with,
// gathered once from the application's managed state when one of them begins, so none of their
// steps looks anything up on its own. `app` carries the events, the log and the runtime.
struct ConnectionContext {
  std::shared_ptr<CoreManager> manager;
  const AppHandle& app;
  std::shared_ptr<Settings> settings;                       // none: the default preferences, nothing remembered
  std::shared_ptr<account::CredentialStorage> credentials;  // none: nobody is signed in
  std::shared_ptr<const ConnectionHooks> hooks;             // never null; a part that is absent has no hook
  std::shared_ptr<ExitRequested> exit;                      // none: a connect never gives up early
  std::shared_ptr<DebugState> debug;                        // none: reconnects are not counted
  LocalPorts ports;                                         // the manager's

  // A copy of the stored preferences.
  Prefs prefs() const;
  // True once the exit path has asked connects in progress to give up.
  bool exit_requested() const;
  // The stored access key: NotSignedIn without one (or without a store); the store's error otherwise.
  Result<std::string> stored_token() const;
};

// The context of `manager` with the application's state as registered now.
ConnectionContext connection_context(std::shared_ptr<CoreManager> manager, const AppHandle& app);

}  // namespace velmora

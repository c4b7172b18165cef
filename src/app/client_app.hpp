#pragma once
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "account/credential_storage.hpp"
#include "app/app_context.hpp"
#include "app/command_bridge.hpp"
#include "app/second_starts.hpp"
#include "app/setup.hpp"
#include "platform/autostart.hpp"
#include "platform/credential_store.hpp"
#include "runtime/runtime.hpp"

namespace velmora {

struct ClientOptions {
  AppContext context;
  SetupEnv setup;
  std::filesystem::path executable;  // for the start-with-session entry
  // Requests of later starts for the main window; answered from the end of setup on.
  std::shared_ptr<SecondStarts> second_starts;
};

// The client assembled on a window shell: the runtime, the managed platform services, the command
// bridge and the window handlers. The real executable builds it on the GTK shell, the tests on the
// headless one.
class ClientApp {
 public:
  ClientApp(shell::Shell& shell, ClientOptions options);
  ~ClientApp();

  // Creates the main window (hidden) and runs the setup step; then shows the main window for every
  // later start, also one that came during setup. After a failed setup the exit path does nothing:
  // the services it needs were never registered (the bridge refuses commands that need them).
  Status start();
  bool set_up() const { return set_up_; }
  // The exit path, blocking the calling (main) thread: a full disconnect, then the windows close once
  // their pages have handed over what they sent (a setting among it is still stored).
  void exit();

  AppHandle& handle() { return app_; }
  runtime::Runtime& runtime() { return runtime_; }

 private:
  ClientOptions options_;
  runtime::Runtime runtime_;
  AppHandle app_;
  std::unique_ptr<platform::CredentialStore> credential_store_;
  std::unique_ptr<CommandBridge> bridge_;
  bool set_up_ = false;
};

// Where the stand-in of the system credential store keeps its file; empty when it cannot be resolved
// (the store then refuses every operation).
std::filesystem::path credential_store_folder();

}  // namespace velmora

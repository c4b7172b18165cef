#include <gtest/gtest.h>

#include <functional>

#include "account/credential_storage.hpp"
#include "connection/connection_context.hpp"
#include "connection/full_device/full_device_mode.hpp"
#include "connection/core_manager.hpp"
#include "connection/restore_failure.hpp"
#include "connection/services.hpp"
#include "log/debug_state.hpp"
#include "platform/credential_store.hpp"
#include "runtime/app_handle.hpp"
#include "runtime/runtime.hpp"
#include "settings/current_settings.hpp"
#include "shell/headless/headless_shell.hpp"

namespace velmora {
namespace {

// A bare handle: what a use finds when set-up has not registered anything.
void read_settings_before_set_up() {
  shell::HeadlessShell shell;
  runtime::Runtime runtime(1, 1);
  AppHandle app(shell, runtime, "0.0.0");
  (void)current_settings(app);
}

void connect_before_set_up() {
  shell::HeadlessShell shell;
  runtime::Runtime runtime(1, 1);
  AppHandle app(shell, runtime, "0.0.0");
  (void)connection_context(std::make_shared<CoreManager>(runtime.executor(), CoreSetup{}), app);
}

// Set-up registers every service before anything uses one; a use that finds one missing is a broken
// start-up and ends the process, never runs on a stand-in (default preferences, a connect without
// its health monitor).
TEST(ServicesDeathTest, AServiceMissingAtUseIsFatal) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(read_settings_before_set_up(),
               "velmora: fatal: a service was used before set-up registered it: .*Settings");
  EXPECT_DEATH(connect_before_set_up(), "velmora: fatal: a service was used before set-up registered it: ");
}

// The shared services are registered as one value at set-up; one left empty is refused there, by
// name, and nothing is registered.
TEST(ServicesTest, AServiceLeftEmptyIsRefusedAtSetUp) {
  shell::HeadlessShell shell;
  runtime::Runtime runtime{1, 1};
  platform::FileCredentialStore store{"/nonexistent/velmora-store"};
  const Services all{std::make_shared<CoreManager>(runtime.executor(), CoreSetup{}),
                     std::make_shared<Settings>("/nonexistent/settings.json", Prefs{}),
                     std::make_shared<account::CredentialStorage>(store, std::nullopt),
                     std::make_shared<const full_device::FullDeviceMode>(full_device::FullDeviceSetup{}),
                     std::make_shared<ExitRequested>(),
                     std::make_shared<DebugState>(),
                     std::make_shared<RestoreFailure>()};
  const std::pair<std::function<void(Services&)>, std::string> cases[] = {
      {[](Services& s) { s.manager.reset(); }, "the connection manager"},
      {[](Services& s) { s.settings.reset(); }, "the settings"},
      {[](Services& s) { s.credentials.reset(); }, "the credential store"},
      {[](Services& s) { s.full_device_mode.reset(); }, "the full device mode"},
      {[](Services& s) { s.exit.reset(); }, "the exit request"},
      {[](Services& s) { s.debug.reset(); }, "the debug state"},
      {[](Services& s) { s.restore_failure.reset(); }, "the restore failure"},
  };
  AppHandle app{shell, runtime, "0.0.0"};
  for (const auto& [leave_out, name] : cases) {
    Services some = all;
    leave_out(some);
    const Status registered = register_services(app, std::move(some));
    ASSERT_FALSE(registered.ok()) << name;
    EXPECT_EQ(registered.error().message(), "internal: " + name + " is not set up");
    EXPECT_FALSE(services_registered(app));
    EXPECT_EQ(app.state<Settings>(), nullptr) << name;
  }
  ASSERT_TRUE(register_services(app, all).ok());
  EXPECT_EQ(services(app).manager, all.manager);
  EXPECT_EQ(app.state<Settings>(), all.settings) << "the settings layer reads the same store";
  EXPECT_EQ(app.state<DebugState>(), all.debug) << "the log layer pushes to the same ring";
  EXPECT_FALSE(register_services(app, all).ok()) << "a second registration is refused";
}

}  // namespace
}  // namespace velmora

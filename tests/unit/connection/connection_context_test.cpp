#include <gtest/gtest.h>

#include "connection/connection_context.hpp"
#include "connection/core_manager.hpp"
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
  EXPECT_DEATH(read_settings_before_set_up(), "velmora: fatal: a service was used before set-up registered it: .*Settings");
  EXPECT_DEATH(connect_before_set_up(), "velmora: fatal: a service was used before set-up registered it: ");
}

}  // namespace
}  // namespace velmora

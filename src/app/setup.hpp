#pragma once
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "connection/core_setup.hpp"
#include "connection/full_device/full_device_setup.hpp"
#include "runtime/app_handle.hpp"
#include "shell/shell.hpp"
#include "update/updater.hpp"
#include "util/endpoints.hpp"
#include "util/result.hpp"

namespace velmora {

// Starts the watchdog for the runtime folder.
using WatchdogStarter = std::function<Status(const std::filesystem::path& runtime)>;

// What the setup step needs from the process around it.
struct SetupEnv {
  std::vector<std::string> args;  // the process arguments, program path first
  Endpoints endpoints;
  shell::Tray* tray = nullptr;  // built by setup when given; else built later with build_tray
  // Starts the watchdog copy of the client for the runtime folder, off the main thread.
  WatchdogStarter start_watchdog;
  // Adjusts the connection manager's setup before it is built: tests put the stand-in core, local
  // ports of their own, their certificate authority and shorter waits here.
  std::function<void(CoreSetup&)> tune_core;
  // Adjusts full device mode's setup: tests put the helper's folder in their temporary home and
  // shorten its waits.
  std::function<void(full_device::FullDeviceSetup&)> tune_full_device;
  // Adjusts the updater's settings before they are registered: tests put their installer folder, the
  // client's place, the hand-over and smaller limits here.
  std::function<void(update::UpdaterSettings&)> tune_updater;
};

// <local app data>/com.velmora.app/runtime; Internal with the resolver's text when unknown.
Result<std::filesystem::path> runtime_dir();
// <roaming app data>/com.velmora.app: settings.json, credentials.json and the report queue.
Result<std::filesystem::path> app_data_dir();

bool has_minimized_arg(const std::vector<std::string>& args);
// The address when its scheme is exactly https, else none.
std::optional<std::string> panel_url_is_https(std::string_view url);

// The setup step: runs once on the main thread when the loop is ready. An error ends start-up, also
// a service the client did not register: nothing later finds a service missing.
Status setup_app(AppHandle& app, const SetupEnv& env);

}  // namespace velmora

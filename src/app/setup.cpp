/*
 * Runs the client's start-up once. It checks the required services, prepares the runtime folder
 * and the system proxy state, then builds the connection manager from the endpoints, the stored
 * settings and the tests' tune hooks. The manager, settings, credentials and other shared objects
 * are registered as app state, so later code finds them through the AppHandle. Blocking work, such
 * as starting the watcher and warming certificates and device data, is spawned on the runtime and
 * not awaited. The tray is built and the main window shown last.
 */
#include "app/setup.hpp"

#include <arpa/inet.h>

#include <iostream>

#include "account/credential_storage.hpp"
#include "account/device_identity.hpp"
#include "app/private_files.hpp"
#include "app/tray.hpp"
#include "app/tray_actions.hpp"
#include "connection/connection_context.hpp"
#include "connection/core_manager.hpp"
#include "connection/full_device/full_device_mode.hpp"
#include "connection/reconnect.hpp"
#include "connection/restore_after_restart.hpp"
#include "connection/restore_failure.hpp"
#include "connection/services.hpp"
#include "connection/system_proxy.hpp"
#include "connection/xray_config_file.hpp"
#include "diagnostics/checks/run_checks.hpp"
#include "log/debug_state.hpp"
#include "diagnostics/monitor/debug_monitor.hpp"
#include "diagnostics/nettest/stop_signal.hpp"
#include "diagnostics/report/report_queue.hpp"
#include "net/http_url.hpp"
#include "net/tls_context.hpp"
#include "platform/autostart.hpp"
#include "platform/known_folders.hpp"
#include "runtime/runtime.hpp"
#include "runtime/service.hpp"
#include "settings/settings.hpp"
#include "update/install_failure.hpp"
#include "update/installer.hpp"
#include "update/manifest.hpp"
#include "update/pending_update.hpp"
#include "util/url.hpp"

namespace velmora {
namespace fs = std::filesystem;

namespace {

// inet_pton with AF_INET accepts only the dotted four-part IPv4 form, so an IPv6 literal or a host
// name fails here.
bool is_ipv4(const std::string& text) {
  in_addr a{};
  return inet_pton(AF_INET, text.c_str(), &a) == 1;
}

}  // namespace

Result<fs::path> runtime_dir() {
  auto base = platform::KnownFolders::local_app_data();
  if (!base) return AppError::internal(base.error());
  return *base / runtime_folder_chain();
}

Result<fs::path> app_data_dir() {
  auto base = platform::KnownFolders::roaming_app_data();
  if (!base) return AppError::internal(base.error());
  return *base / platform::kAppIdentifier;
}

// Matches whole arguments only: "--minimized=1" does not count.
bool has_minimized_arg(const std::vector<std::string>& args) {
  for (const auto& a : args)
    if (a == "--minimized") return true;
  return false;
}

// Needs the https scheme and a successful net::parse_http_url; the input comes back unchanged, not
// normalised.
std::optional<std::string> panel_url_is_https(std::string_view url) {
  auto scheme = url_scheme(url);
  if (!scheme || *scheme != "https" || !net::parse_http_url(url)) return std::nullopt;
  return std::string(url);
}

namespace {

// Starting the watcher waits for its exec, a tenth of a second the window should not wait for.
boost::asio::awaitable<void> start_watchdog_aside(runtime::Runtime& runtime, WatchdogStarter start,
                                                  std::filesystem::path folder) {
  // The job owns the starter and the folder it runs with. A failure is only written to stderr, and
  // start-up goes on without the watcher.
  auto job = [start = std::move(start), folder = std::move(folder)] { return start(folder); };
  if (auto started = co_await runtime.run_blocking(std::move(job)); !started)
    std::cerr << "velmora: couldn't start the proxy watcher: " << started.error().message() << "\n";
}

// What the first connect would otherwise set up on its way: the system's certificates (tens of
// milliseconds to load) and OpenSSL's handshake code, and the device's description its subscription
// refresh sends (read from files, hashed after a Unicode case folding that loads ICU's data).
boost::asio::awaitable<void> preload_aside(runtime::Runtime& runtime) {
  auto job = [] {
    (void)account::device_info();
    net::preload_system_trust();
  };
  co_await runtime.run_blocking(std::move(job));
}

// The services the client registers before set-up; the first one missing is an Internal error.
Status check_client_services(const AppHandle& app) {
  return require_services({{app.state<shell::Shell>() != nullptr, "the window shell"},
                           {app.state<account::CredentialStorage>() != nullptr, "the credential store"},
                           {app.state<platform::Autostart>() != nullptr, "the autostart entry"},
                           {app.state<Endpoints>() != nullptr, "the endpoints"},
                           {app.state<ExitRequested>() != nullptr, "the exit request"}});
}

}  // namespace

// A failing step returns at once and leaves the earlier steps' work in place, including services
// already registered.
Status setup_app(AppHandle& app, const SetupEnv& env) {
  // Runs before any file or proxy change, so a missing service ends start-up with nothing touched.
  if (auto registered = check_client_services(app); !registered) return registered;
  auto runtime = runtime_dir();
  if (!runtime) return runtime.error();
  if (auto made = make_client_files_private(); !made) return made;
  // sysproxy_init comes before sysproxy_restore and sysproxy_clear_if_ours, the same order the
  // watchdog uses.
  if (auto init = sysproxy_init(*runtime); !init) return AppError::system_proxy(init.error());
  CoreSetup core;
  core.endpoints = env.endpoints;
  core.runtime_dir = *runtime;
  core.locations = default_core_locations();
  // Tests adjust the setup here, before core.ports gives the address that the clearing below uses.
  if (env.tune_core) env.tune_core(core);

  // Both tasks are spawned and not awaited, and both hold the runtime by reference.
  if (env.start_watchdog) app.runtime().spawn(start_watchdog_aside(app.runtime(), env.start_watchdog, *runtime));
  app.runtime().spawn(preload_aside(app.runtime()));
  (void)sysproxy_restore();
  (void)sysproxy_clear_if_ours(core.ports.proxy_address());
  // The restore and clear above ignore their results, so start-up goes on even when the proxy
  // can't be put back.
  remove_stale_xray_configs(*runtime);

  const std::string& built_in = env.endpoints.panel_url;
  auto scheme = url_scheme(built_in);
  if (!scheme) return AppError::internal("relative URL without a base");
  if (*scheme != "https") return AppError::internal("VELMORA_PANEL_URL must be https");
  if (auto parsed = net::parse_http_url(built_in); !parsed) return AppError::internal(parsed.error());

  auto folder = app_data_dir();
  if (!folder) return folder.error();
  auto settings = std::make_shared<Settings>(Settings::load(*folder));
  Prefs prefs = settings->get();

  std::string panel = built_in;
  // The built-in pin is kept only when it is an IPv4 literal, so an empty or IPv6 text gives no
  // pin.
  std::optional<std::string> pin =
      is_ipv4(env.endpoints.panel_ip) ? std::optional(env.endpoints.panel_ip) : std::nullopt;
  if (prefs.panelUrl && panel_url_is_https(*prefs.panelUrl)) {
    panel = *prefs.panelUrl;
    pin = prefs.panelIp && net::is_ip_literal(*prefs.panelIp) ? prefs.panelIp : std::nullopt;
  }

  core.panel_url = panel;
  core.panel_ip = pin;
  auto manager = std::make_shared<CoreManager>(app.runtime().executor(), std::move(core));
  // The observer holds app by reference, so the app must outlive the manager. Until build_tray
  // registers TrayItems, update_tray returns without doing anything.
  manager->set_status_observer([&app](const CoreStatus& status) { update_tray(app, status); });
  full_device::FullDeviceSetup full_device = full_device::default_full_device_setup();
  if (env.tune_full_device) env.tune_full_device(full_device);
  Services shared{manager,
                  settings,
                  app.state<account::CredentialStorage>(),
                  std::make_shared<const full_device::FullDeviceMode>(std::move(full_device)),
                  app.state<ExitRequested>(),
                  std::make_shared<DebugState>(),
                  std::make_shared<RestoreFailure>()};
  if (auto registered = register_services(app, std::move(shared)); !registered) return registered;
  app.manage(std::make_shared<ChecksRunner>(app.runtime().executor()));
  app.manage(std::make_shared<PendingUpdate>());
  auto updater = std::make_shared<update::UpdaterSettings>();
  updater->manifest_url = update::manifest_address(env.endpoints.site_host);
  updater->pubkey = env.endpoints.update_pubkey;
  updater->running_version = app.version();
  updater->installer = update::default_installer_setup();
  updater->installer.failure_note = *runtime / update::kInstallFailureNote;
  // The hook runs after the failure note path is set, so a test may move it; the note is then read
  // from the tuned path.
  if (env.tune_updater) env.tune_updater(*updater);
  app.manage(updater);
  // An install that failed after the hand-over left its reason for this client, started again.
  auto install_failure = std::make_shared<update::InstallFailure>();
  if (auto reason = update::take_install_failure(updater->installer.failure_note)) {
    std::cerr << "velmora: the update was not installed: " << *reason << "\n";
    manager->log(app, "the update was not installed: " + *reason);
    install_failure->set(std::move(reason));
  }
  // Registered even when no reason was found, so later lookups always find it.
  app.manage(install_failure);
  app.manage(std::make_shared<LastNetworkTest>());
  app.manage(std::make_shared<nettest::NetTestStops>(app.runtime().executor()));
  reconnect_on_core_exit(manager, app);
  app.manage(std::make_shared<DebugMonitorTask>());
  start_debug_monitor(app);
  app.runtime().spawn(restore_after_restart(app));
  app.runtime().spawn(flush_pending_reports(*folder, ReportTarget::of(env.endpoints), unix_millis_now()));

  if (env.tray) {
    if (auto built = build_tray(app, *env.tray); !built) return built;
  }
  // A start with --minimized leaves the window hidden; show_main_window does nothing when no main
  // window exists.
  if (!has_minimized_arg(env.args)) show_main_window(app);
  return {};
}

}  // namespace velmora

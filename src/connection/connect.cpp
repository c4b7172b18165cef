#include "connection/connect.hpp"

#include "account/credential_storage.hpp"
#include "connection/connection_hooks.hpp"
#include "connection/core_manager.hpp"
#include "connection/route_racing.hpp"
#include "connection/session_end.hpp"
#include "connection/system_proxy.hpp"
#include "diagnostics/log/log_entry.hpp"
#include "runtime/app_handle.hpp"
#include "runtime/runtime.hpp"
#include "settings/current_settings.hpp"

namespace velmora {
namespace asio = boost::asio;

namespace {

Result<std::string> stored_token(const AppHandle& app) {
  auto storage = app.state<account::CredentialStorage>();
  if (!storage) return AppError::not_signed_in();
  auto token = storage->load_credentials();
  if (!token) return token.error();
  if (!*token) return AppError::not_signed_in();
  return std::move(**token);
}

std::string connecting_line(const Prefs& prefs) {
  std::string line = "connecting: ";
  line += to_log_name(prefs.routeMode);
  line += " mode, via ";
  line += to_log_name(prefs.routeVia);
  if (prefs.tunMode) line += ", full device";
  if (prefs.killSwitch) line += ", kill switch on";
  if (prefs.blockAds) line += ", blocking ads";
  return line;
}

// Points the traffic at the started core: the system proxy, or full device mode through its hooks.
asio::awaitable<Result<std::optional<FullDeviceSession>>> apply_routing(std::shared_ptr<CoreManager> manager,
                                                                        const AppHandle& app,
                                                                        std::vector<std::string> hosts, Prefs prefs) {
  if (prefs.tunMode) {
    auto hooks = app.state<ConnectionHooks>();
    if (!hooks || !hooks->start_full_device)
      co_return AppError::internal("full device mode is not available in this build");
    auto started = co_await hooks->start_full_device(manager, app, std::move(hosts), std::move(prefs));
    if (!started) co_return started.error();
    co_return std::optional<FullDeviceSession>(std::move(*started));
  }
  if (auto set = set_system_proxy(client_proxy_address(manager->ports())); !set)
    co_return AppError::system_proxy(set.error());
  co_return std::optional<FullDeviceSession>();
}

asio::awaitable<Status> connect_in_slot(std::shared_ptr<CoreManager> manager, const AppHandle& app, SessionSlot& slot,
                                        std::string token) {
  const Prefs prefs = current_settings(app);
  manager->log(app, connecting_line(prefs));
  auto started = co_await race_routes(manager, app, token, prefs);
  if (!started) co_return started.error();
  auto routed = co_await apply_routing(manager, app, started->hosts, prefs);
  if (!routed) {
    started->process.stop();
    co_return routed.error();
  }

  Session session;
  session.prefs = prefs;
  session.token = std::move(token);
  session.server = started->server;
  session.address = started->address;
  session.hosts = started->hosts;
  session.label = started->label;
  session.disguise = started->disguise;
  session.process = std::move(started->process);
  session.full_device = std::move(*routed);
  session.summary = started->summary;
  session.generation = manager->next_generation();
  session.end = std::make_shared<SessionEnd>(app.runtime().executor());
  const std::uint64_t generation = session.generation;
  const std::string session_token = session.token;
  manager->log(app, "connected: " + session.label + " to " + session.server + " (" +
                        (prefs.tunMode ? "full device" : "system proxy") + ")");
  Connected status;
  status.since = unix_millis_now();
  status.server = session.server;
  status.address = session.address;
  *slot = std::move(session);
  manager->set_status(app, std::move(status));

  if (auto hooks = app.state<ConnectionHooks>()) {
    if (hooks->refresh_remote_config) hooks->refresh_remote_config(app, session_token);
    if (hooks->start_health_monitor) hooks->start_health_monitor(app, generation, (*slot)->end);
  }
  co_return Status{};
}

}  // namespace

bool exit_requested(const AppHandle& app) {
  auto exit = app.state<ExitRequested>();
  return exit && exit->value.load();
}

std::string client_proxy_address(const LocalPorts& ports) { return "127.0.0.1:" + std::to_string(ports.http); }

asio::awaitable<Status> connect_session(std::shared_ptr<CoreManager> manager, const AppHandle& app) {
  if (auto token = stored_token(app); !token) co_return token.error();
  auto slot = co_await manager->session.lock();
  if (slot->has_value()) co_return AppError::busy();
  // Read again: a sign-out may have ended while this connect waited for the slot.
  auto token = stored_token(app);
  if (!token) co_return token.error();
  manager->set_status(app, Connecting{});
  // A reconnect loop of the session before this one may still be finishing an attempt.
  auto owner = co_await manager->lock_core_owner();
  Status connected = co_await connect_in_slot(manager, app, slot, std::move(*token));
  if (!connected) manager->set_status(app, ErrorStatus{connected.error().message()});
  co_return connected;
}

}  // namespace velmora

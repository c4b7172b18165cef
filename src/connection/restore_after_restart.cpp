#include "connection/restore_after_restart.hpp"

#include <optional>
#include <string>

#include "account/credential_storage.hpp"
#include "connection/connect.hpp"
#include "connection/connection_hooks.hpp"
#include "connection/core_manager.hpp"
#include "connection/health_monitor.hpp"
#include "connection/reconnect.hpp"
#include "connection/session_end.hpp"
#include "runtime/app_handle.hpp"
#include "runtime/runtime.hpp"
#include "settings/current_settings.hpp"
#include "settings/settings.hpp"

namespace velmora {
namespace asio = boost::asio;

namespace {

std::optional<std::string> signed_in_token(const AppHandle& app) {
  auto storage = app.state<account::CredentialStorage>();
  if (!storage) return std::nullopt;
  auto token = storage->load_credentials();
  if (!token || !*token) return std::nullopt;
  return **token;
}

// Stores the helper's session as this client's own, with no core yet; none when a session is
// there already. Reconnecting goes out at once, so the tray never offers Connect meanwhile.
asio::awaitable<std::optional<std::uint64_t>> adopt(std::shared_ptr<CoreManager> manager, const AppHandle& app,
                                                    FullDeviceSession helper, std::string token) {
  auto slot = co_await manager->session.lock();
  if (slot->has_value()) co_return std::nullopt;
  Session session;
  session.prefs = current_settings(app);
  session.prefs.tunMode = true;
  session.prefs.killSwitch = helper.kill_switch;
  session.token = std::move(token);
  session.full_device = std::move(helper);
  session.generation = manager->next_generation();
  session.end = std::make_shared<SessionEnd>(app.runtime().executor());
  const std::uint64_t generation = session.generation;
  *slot = std::move(session);
  manager->set_status(app, Reconnecting{1});
  start_health_monitor(app, generation, (*slot)->end);
  co_return generation;
}

asio::awaitable<void> switch_off(std::shared_ptr<CoreManager> manager, const AppHandle& app, FullDeviceSession helper,
                                 const std::string& why) {
  manager->log(app, "switching off the full device session left running: " + why);
  auto hooks = app.state<ConnectionHooks>();
  if (hooks && hooks->stop_full_device) (void)co_await hooks->stop_full_device(manager, app, std::move(helper));
}

// A kill-switch helper is this client's to take over; any other live helper is stopped, so none is
// left routing the device for a client that will never stop it (its client's id may live on in
// another process).
asio::awaitable<void> settle_helper(std::shared_ptr<CoreManager> manager, const AppHandle& app,
                                    FullDeviceSession helper) {
  if (!helper.kill_switch) co_return co_await switch_off(manager, app, std::move(helper), "kill switch off");
  auto token = signed_in_token(app);
  if (!token) co_return co_await switch_off(manager, app, std::move(helper), "not signed in");
  auto generation = co_await adopt(manager, app, helper, std::move(*token));
  if (!generation) co_return co_await switch_off(manager, app, std::move(helper), "another session started");
  ReconnectKey key;
  key.generation = *generation;
  co_await reconnect(manager, app, key, "the app restarted while the kill switch was on");
}

}  // namespace

asio::awaitable<void> restore_after_restart(const AppHandle& app) {
  auto manager = app.state<CoreManager>();
  if (!manager) co_return;
  auto hooks = app.state<ConnectionHooks>();
  std::optional<FullDeviceSession> helper;
  if (hooks && hooks->read_helper_session) helper = hooks->read_helper_session(manager->runtime_dir());
  if (helper) co_await settle_helper(manager, app, std::move(*helper));

  auto settings = app.state<Settings>();
  if (!settings || !settings->get().connectOnStart || !signed_in_token(app)) co_return;
  (void)co_await connect_session(manager, app);
}

}  // namespace velmora

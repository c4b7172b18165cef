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
#include "runtime/runtime.hpp"
#include "settings/current_settings.hpp"
#include "settings/settings.hpp"
#include "shell/app_handle.hpp"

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

asio::awaitable<void> take_over_helper(std::shared_ptr<CoreManager> manager, const AppHandle& app,
                                       FullDeviceSession helper) {
  if (auto token = signed_in_token(app)) {
    auto generation = co_await adopt(manager, app, std::move(helper), std::move(*token));
    if (!generation) co_return;
    ReconnectKey key;
    key.generation = *generation;
    co_await reconnect(manager, app, key, "the app restarted while the kill switch was on");
    co_return;
  }
  manager->log(app, "switching off the full device session left running: not signed in");
  auto hooks = app.state<ConnectionHooks>();
  if (hooks && hooks->stop_full_device) (void)co_await hooks->stop_full_device(manager, app, std::move(helper));
}

}  // namespace

asio::awaitable<void> restore_after_restart(const AppHandle& app) {
  auto manager = app.state<CoreManager>();
  if (!manager) co_return;
  auto hooks = app.state<ConnectionHooks>();
  std::optional<FullDeviceSession> helper;
  if (hooks && hooks->read_helper_session) helper = hooks->read_helper_session(manager->runtime_dir());
  if (helper && helper->kill_switch) co_await take_over_helper(manager, app, std::move(*helper));

  auto settings = app.state<Settings>();
  if (!settings || !settings->get().connectOnStart || !signed_in_token(app)) co_return;
  (void)co_await connect_session(manager, app);
}

}  // namespace velmora

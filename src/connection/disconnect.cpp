#include "connection/connection_hooks.hpp"
#include "connection/connect.hpp"
#include "connection/core_manager.hpp"
#include "connection/session_end.hpp"
#include "connection/system_proxy.hpp"
#include "runtime/app_handle.hpp"

namespace velmora {
namespace asio = boost::asio;

asio::awaitable<Status> restore_network(std::shared_ptr<CoreManager> manager, const AppHandle& app,
                                        std::optional<FullDeviceSession> full_device) {
  if (full_device) {
    auto hooks = app.state<ConnectionHooks>();
    if (!hooks || !hooks->stop_full_device)
      co_return AppError::internal("full device mode is not available in this build");
    co_return co_await hooks->stop_full_device(std::move(manager), app, std::move(*full_device));
  }
  if (auto restored = sysproxy_restore(); !restored) co_return AppError::system_proxy(restored.error());
  co_return Status{};
}

asio::awaitable<Status> disconnect_locked(std::shared_ptr<CoreManager> manager, const AppHandle& app,
                                          SessionSlot& slot) {
  std::optional<Session> session = std::move(*slot);
  slot->reset();
  if (session && session->end) session->end->signal();
  if (!session) {
    (void)sysproxy_restore();
    (void)sysproxy_clear_if_ours(client_proxy_address(manager->ports()));
    manager->set_status(app, Disconnected{});
    co_return Status{};
  }
  Status restored = co_await restore_network(manager, app, std::move(session->full_device));
  if (restored) {
    manager->log(app, "disconnected; network settings restored");
  } else {
    manager->log(app, "disconnected, but restoring network settings failed: " + restored.error().message());
  }
  if (session->process) session->process->stop();
  manager->set_status(app, Disconnected{});
  co_return restored;
}

asio::awaitable<Status> disconnect_session(std::shared_ptr<CoreManager> manager, const AppHandle& app) {
  // A connect may hold the slot across a consent prompt: withdraw it rather than wait for the user.
  if (auto hooks = app.state<ConnectionHooks>(); hooks && hooks->withdraw_full_device_starts)
    hooks->withdraw_full_device_starts();
  auto slot = co_await manager->session.lock();
  co_return co_await disconnect_locked(manager, app, slot);
}

}  // namespace velmora

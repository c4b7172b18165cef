#include "connection/disconnect.hpp"

#include <string>

#include "connection/core_manager.hpp"
#include "connection/failure_events.hpp"
#include "connection/session_end.hpp"
#include "connection/system_proxy.hpp"
#include "runtime/app_handle.hpp"

namespace velmora {
namespace asio = boost::asio;

namespace {

asio::awaitable<Status> put_network_back(const ConnectionContext& ctx, std::optional<FullDeviceSession> full_device) {
  if (full_device) {
    co_return co_await ctx.full_device_mode->stop(ctx.app, std::move(*full_device));
  }
  // A helper of an earlier session whose stop file could not be written is asked again at every stop.
  ctx.full_device_mode->ask_those_due();
  if (auto restored = sysproxy_restore(); !restored) co_return AppError::system_proxy(restored.error());
  co_return Status{};
}

}  // namespace

asio::awaitable<Status> restore_network(const ConnectionContext& ctx, std::optional<FullDeviceSession> full_device,
                                        std::string_view ended) {
  Status restored = co_await put_network_back(ctx, std::move(full_device));
  std::string line(ended);
  if (restored) {
    line += "; network settings restored";
  } else {
    line += ", but restoring network settings failed: " + restored.error().message();
  }
  ctx.manager->log(ctx.app, line);
  co_return restored;
}

asio::awaitable<Status> disconnect_locked(const ConnectionContext& ctx, SessionSlot& slot) {
  CoreManager& manager = *ctx.manager;
  const AppHandle& app = ctx.app;
  std::optional<Session> session = std::move(*slot);
  slot->reset();
  if (session && session->end) session->end->signal();
  // A start of that session's reconnect that began after the first withdrawal sees the end; one that
  // registered before it is closed here.
  ctx.full_device_mode->withdraw_starts();
  if (!session) {
    ctx.full_device_mode->ask_those_due();
    (void)sysproxy_restore();
    (void)sysproxy_clear_if_ours(ctx.ports.proxy_address());
    manager.set_status(app, Disconnected{});
    co_return Status{};
  }
  Status restored = co_await restore_network(ctx, std::move(session->full_device), "disconnected");
  if (session->process) session->process->stop();
  if (!restored) tell_disconnect_failed(app, restored.error());
  manager.set_status(app, Disconnected{});
  co_return restored;
}

asio::awaitable<Status> disconnect_session(ConnectionContext ctx) {
  // A connect may hold the slot across a consent prompt: withdraw it rather than wait for the user,
  // also when the prompt has not opened yet.
  if (auto connecting = ctx.manager->connecting.get()) connecting->signal();
  ctx.full_device_mode->withdraw_starts();
  auto slot = co_await ctx.manager->session.lock();
  co_return co_await disconnect_locked(ctx, slot);
}

}  // namespace velmora

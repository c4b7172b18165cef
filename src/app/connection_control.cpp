#include "app/connection_control.hpp"

#include "connection/connect.hpp"
#include "connection/disconnect.hpp"
#include "connection/core_manager.hpp"
#include "connection/services.hpp"
#include "connection/system_proxy.hpp"
#include "runtime/runtime.hpp"
#include "runtime/service.hpp"

namespace velmora {

boost::asio::awaitable<Status> connection_connect(AppHandle& app) {
  if (!services_registered(app)) co_return AppError::internal("the connection manager is not ready");
  co_return co_await connect_session(connection_context(services(app).manager, app));
}

boost::asio::awaitable<Status> connection_disconnect(AppHandle& app) {
  if (!services_registered(app)) {
    // Before setup has made the manager no connection of this run exists: only a proxy left by an
    // earlier run on the product's ports can be ours.
    (void)sysproxy_restore();
    (void)sysproxy_clear_if_ours(LocalPorts{}.proxy_address());
    co_return Status{};
  }
  co_return co_await disconnect_session(connection_context(services(app).manager, app));
}

void disconnect_blocking(AppHandle& app) {
  service<ExitRequested>(app)->value.store(true);
  (void)app.runtime().block_on(connection_disconnect(app));
}

}  // namespace velmora

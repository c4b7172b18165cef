#include "app/connection_control.hpp"

#include "app/command_bridge.hpp"
#include "connection/core_manager.hpp"
#include "connection/system_proxy.hpp"

namespace velmora {

boost::asio::awaitable<Status> connection_connect(AppHandle&) {
  co_return not_available().error();
}

// Without a session to take down, a disconnect puts back the proxy settings saved at start-up and
// switches off a proxy that still points at the client.
boost::asio::awaitable<Status> connection_disconnect(AppHandle& app) {
  disconnect_blocking(app);
  co_return Status{};
}

void disconnect_blocking(AppHandle& app) {
  (void)sysproxy_restore();
  (void)sysproxy_clear_if_ours(kClientProxyAddress);
  if (auto manager = app.state<CoreManager>()) manager->set_status(app, Disconnected{});
}

}  // namespace velmora

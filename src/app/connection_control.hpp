#pragma once
#include <boost/asio/awaitable.hpp>

#include "runtime/app_handle.hpp"
#include "util/result.hpp"

namespace velmora {

// The connection's entry points as the commands, the tray and the exit path use them.
boost::asio::awaitable<Status> connection_connect(AppHandle& app);
boost::asio::awaitable<Status> connection_disconnect(AppHandle& app);
// The exit path's disconnect: a connect in progress is asked to give up, then the disconnect runs to
// completion on the calling thread.
void disconnect_blocking(AppHandle& app);

}  // namespace velmora

#pragma once
#include <boost/asio/awaitable.hpp>

#include "connection/connection_context.hpp"
#include "util/result.hpp"

namespace velmora {

// Disconnected or failed to connected: loads the stored key, takes the session slot (waiting for
// whoever holds it), chooses and starts a route, points the system proxy at the core (or starts full
// device mode) and stores the new session. The status goes Connecting, then Connected or Error. A
// session already there is Busy; no stored key is NotSignedIn; neither touches the status.
boost::asio::awaitable<Status> connect_session(ConnectionContext ctx);

}  // namespace velmora

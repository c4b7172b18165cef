#pragma once
#include <atomic>
#include <boost/asio/awaitable.hpp>
#include <memory>
#include <optional>
#include <string>

#include "connection/connection_context.hpp"
#include "connection/session.hpp"
#include "runtime/async_locked.hpp"
#include "util/result.hpp"

namespace velmora {

class AppHandle;
class CoreManager;

using SessionSlot = runtime::AsyncLocked<std::optional<Session>>::Guard;

// Set once by the exit path before it disconnects: a connect in progress gives up at its next step
// (before the next route, the race or the account check) instead of trying every route first, so
// quitting waits for one attempt at most. Managed state; a client without it never gives up.
struct ExitRequested {
  std::atomic<bool> value{false};
};
// True once the exit path has asked connects in progress to give up.
bool exit_requested(const AppHandle& app);

// Disconnected or failed to connected: loads the stored key, takes the session slot (waiting for
// whoever holds it), chooses and starts a route, points the system proxy at the core (or starts full
// device mode) and stores the new session. The status goes Connecting, then Connected or Error. A
// session already there is Busy; no stored key is NotSignedIn; neither touches the status.
boost::asio::awaitable<Status> connect_session(ConnectionContext ctx);

// Takes the session down: restores the network, stops the core and publishes Disconnected, all while
// holding the session slot, so a connect that comes meanwhile starts only after the old session is
// gone; a reconnect loop of that session ends at once. Without a session it still restores a proxy backup left behind
// and switches off a proxy that points at the client. Always completes; the error is that of a failed network restore.
boost::asio::awaitable<Status> disconnect_session(ConnectionContext ctx);

// Puts the user's network back after a session: the saved proxy settings, or the helper stopped in
// full device mode.
boost::asio::awaitable<Status> restore_network(const ConnectionContext& ctx,
                                               std::optional<FullDeviceSession> full_device);

// The same with the slot already held by the caller (sign-out keeps it until the key is gone).
// The slot must stay held until the returned task has finished.
boost::asio::awaitable<Status> disconnect_locked(const ConnectionContext& ctx, SessionSlot& slot);

}  // namespace velmora

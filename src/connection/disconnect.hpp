#pragma once
#include <boost/asio/awaitable.hpp>
#include <optional>
#include <string_view>

#include "connection/connection_context.hpp"
#include "connection/session.hpp"
#include "util/result.hpp"

namespace velmora {

// Takes the session down: restores the network, stops the core and publishes Disconnected, all while
// holding the session slot, so a connect that comes meanwhile starts only after the old session is
// gone; a reconnect loop of that session ends at once. Without a session it still restores a proxy backup left behind
// and switches off a proxy that points at the client. Always completes; the error is that of a failed network restore.
boost::asio::awaitable<Status> disconnect_session(ConnectionContext ctx);

// Puts the user's network back after a session (the saved proxy settings, or the helper stopped in
// full device mode) and logs how that went, in a line that `ended` opens ("disconnected").
boost::asio::awaitable<Status> restore_network(const ConnectionContext& ctx,
                                               std::optional<FullDeviceSession> full_device, std::string_view ended);

// The same with the slot already held by the caller (sign-out keeps it until the key is gone).
// The slot must stay held until the returned task has finished.
boost::asio::awaitable<Status> disconnect_locked(const ConnectionContext& ctx, SessionSlot& slot);

}  // namespace velmora

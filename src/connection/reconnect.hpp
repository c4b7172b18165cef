#pragma once
#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "connection/connection_context.hpp"
#include "connection/session.hpp"
#include "util/app_error.hpp"
#include "util/result.hpp"

namespace velmora {

class AppHandle;
class CoreManager;

// What a reconnect mends: the session of `generation` as it was when the loss was seen, that is with
// the core of `launch` (none: a session adopted after a restart, which has no core yet). A report
// about a core that a reconnect has already replaced matches nothing, so one loss is mended once.
struct ReconnectKey {
  std::uint64_t generation = 0;
  std::optional<std::uint64_t> launch;
};
ReconnectKey reconnect_key(const Session& session);

// Errors that no retry mends: the session ends with them.
bool ends_reconnecting(const AppError& error);

// Rebuilds the session's connection: stops its core, then races the routes again, at once and then
// after 1, 2, 5, 10, 20 and then 30 s, until a route gets through (Connected), an error that no retry
// mends ends the session (Error, network restored), or the session ends. Does nothing when the slot no
// longer holds the session and core of `key`, or the session is already reconnecting. The slot is
// taken only for short steps, so a disconnect can come between attempts and ends the loop at once.
boost::asio::awaitable<void> reconnect(ConnectionContext ctx, ReconnectKey key, std::string reason);

// The troubleshooting terminal's reconnect of the live session: NotSignedIn without one. Answers once
// the whole loop has ended, whichever way; how it went shows only in the status and the log.
boost::asio::awaitable<Status> reconnect_now(ConnectionContext ctx);

// Makes the reconnect loop the answer to the session's core ending on its own.
void reconnect_on_core_exit(const std::shared_ptr<CoreManager>& manager, const AppHandle& app);

}  // namespace velmora

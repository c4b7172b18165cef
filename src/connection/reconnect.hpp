#pragma once
#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <functional>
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

// Told once how the loop's first attempt went: success (also when the loop did not run, or failed
// and goes on), or the error the loop ended with.
using FirstAttemptReport = std::function<void(Status)>;

// Rebuilds the session's connection: stops its core, then races the routes again, at once and then
// after 1, 2, 5, 10, 20 and then 30 s, until a route gets through (Connected), an error that no retry
// mends ends the session (Error, network restored), or the session ends. Does nothing when the slot no
// longer holds the session and core of `key`, or the session is already reconnecting. The slot is
// taken only for short steps, so a disconnect can come between attempts and ends the loop at once.
boost::asio::awaitable<void> reconnect(ConnectionContext ctx, ReconnectKey key, std::string reason,
                                       FirstAttemptReport first_attempt = {});

// The troubleshooting terminal's reconnect of the live session: NotSignedIn without one. Answers once
// the loop's first attempt is done; the loop goes on by itself. An error the loop ended with is the answer.
boost::asio::awaitable<Status> reconnect_now(ConnectionContext ctx);

// Makes the reconnect loop the answer to the session's core ending on its own.
void reconnect_on_core_exit(const std::shared_ptr<CoreManager>& manager, const AppHandle& app);

}  // namespace velmora

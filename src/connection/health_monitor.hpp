#pragma once
#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <memory>

namespace velmora {

class AppHandle;
struct ConnectionContext;
class SessionEnd;

// Watches the session of `generation` while the slot holds it: every monitor step it checks a
// full-device helper's markers, and every 20-45 s it checks that traffic crosses the server (4-10 s
// after a failed check). A helper that failed, or two failed checks in a row, start the reconnect
// loop, which it waits for. Ends as soon as the session does (`end` is the session's). It never waits
// for the slot, so views that only try it are not turned away by the monitor.
boost::asio::awaitable<void> health_monitor(ConnectionContext ctx, std::uint64_t generation,
                                            std::shared_ptr<SessionEnd> end);

// Starts the monitor as a task of its own; called by whoever has just stored the session.
void start_health_monitor(const AppHandle& app, std::uint64_t generation, std::shared_ptr<SessionEnd> end);

}  // namespace velmora

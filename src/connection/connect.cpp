/*
 * Connects the client. connect_session refuses early without a stored key, takes the session slot,
 * reads the key again, publishes Connecting and takes the core-owner lock, always in that order.
 * It then hands over to connect_in_slot, which races the routes, points traffic at the winning
 * core and stores a Session built from it. Once the session is stored, it installs the core and
 * starts the remote configuration refresh and the health monitor. While the attempt runs, its
 * SessionEnd sits in manager.connecting so a disconnect can reach it.
 */
#include "connection/connect.hpp"

#include "connection/core_install.hpp"
#include "connection/core_manager.hpp"
#include "connection/failure_events.hpp"
#include "connection/health_monitor.hpp"
#include "connection/remote_config_refresh.hpp"
#include "connection/route_racing.hpp"
#include "connection/session_end.hpp"
#include "connection/system_proxy.hpp"
#include "runtime/app_handle.hpp"
#include "runtime/runtime.hpp"

namespace velmora {
namespace asio = boost::asio;

namespace {

// The flags are appended in a fixed order, so with tunMode and killSwitch set the line reads
// "connecting: <mode> mode, via <via>, full device, kill switch on".
std::string connecting_line(const Prefs& prefs) {
  std::string line = "connecting: ";
  line += to_log_name(prefs.routeMode);
  line += " mode, via ";
  line += to_log_name(prefs.routeVia);
  if (prefs.tunMode) line += ", full device";
  if (prefs.killSwitch) line += ", kill switch on";
  if (prefs.blockAds) line += ", blocking ads";
  return line;
}

// Points the traffic at the started core: the system proxy, or full device mode.
asio::awaitable<Result<std::optional<FullDeviceSession>>> apply_routing(const ConnectionContext& ctx,
                                                                        std::vector<std::string> hosts, Prefs prefs,
                                                                        std::shared_ptr<SessionEnd> end) {
  // A failed full device start returns its error as is; it does not fall back to the system proxy.
  if (prefs.tunMode) {
    auto started =
        co_await ctx.full_device_mode->start(ctx.manager, ctx.app, std::move(hosts), std::move(prefs), std::move(end));
    if (!started) co_return started.error();
    // The connect holds the slot: the session that holds the helper is stored before anything else runs.
    co_return std::optional<FullDeviceSession>(started->hand_over());
  }
  // In proxy mode the empty optional means no helper session belongs to the connection.
  if (auto set = set_system_proxy(ctx.ports.proxy_address()); !set) co_return AppError::system_proxy(set.error());
  co_return std::optional<FullDeviceSession>();
}

// The caller holds the slot and the core-owner lock for the whole call.
asio::awaitable<Status> connect_in_slot(const ConnectionContext& ctx, SessionSlot& slot, std::string token,
                                        std::shared_ptr<SessionEnd> end) {
  CoreManager& manager = *ctx.manager;
  const AppHandle& app = ctx.app;
  // Preferences are read once, so the log line, the race, the routing and the stored session all
  // use the same snapshot even if settings change meanwhile.
  const Prefs prefs = ctx.prefs();
  manager.log(app, connecting_line(prefs));
  auto started = co_await race_routes(ctx, token, prefs);
  if (!started) co_return started.error();
  auto routed = co_await apply_routing(ctx, started->hosts, prefs, end);
  // The started core is stopped here because no session will own it, so it does not stay on the
  // local ports.
  if (!routed) {
    started->process.stop();
    co_return routed.error();
  }

  // The generation is taken only now, so a failed attempt uses up no number.
  Session session;
  session.prefs = prefs;
  session.token = token;
  session.full_device = std::move(*routed);
  session.generation = manager.next_generation();
  session.end = std::move(end);
  manager.log(app, "connected: " + started->label + " to " + started->server + " (" +
                       (prefs.tunMode ? "full device" : "system proxy") + ")");
  *slot = std::move(session);
  install_core(manager, app, **slot, std::move(*started));

  // These start only after a successful connect; the health monitor gets the generation and end so
  // it can tell whether its session is still current.
  start_remote_config_refresh(app, token);
  start_health_monitor(app, (*slot)->generation, (*slot)->end);
  co_return Status{};
}

}  // namespace

asio::awaitable<Status> connect_session(ConnectionContext ctx) {
  CoreManager& manager = *ctx.manager;
  // Used only for refusals before Connecting is published, so the UI is told without the status
  // changing.
  auto refused = [&](AppError error) {
    tell_connect_refused(ctx.app, error);
    return Status(std::move(error));
  };
  // This first check lets a signed-out user be refused without waiting for a busy slot.
  if (auto token = ctx.stored_token(); !token) co_return refused(token.error());
  auto slot = co_await manager.session.lock();
  if (slot->has_value()) co_return refused(AppError::busy());
  // Read again: a sign-out may have ended while this connect waited for the slot.
  auto token = ctx.stored_token();
  if (!token) co_return refused(token.error());
  manager.set_status(ctx.app, Connecting{});
  // A reconnect loop of the session before this one may still be finishing an attempt.
  auto owner = co_await manager.lock_core_owner();
  auto end = std::make_shared<SessionEnd>(ctx.app.runtime().idle_executor());
  // This is cleared on success and on failure alike, so a later disconnect never signals an
  // attempt that is already over.
  manager.connecting.set(end);
  Status connected = co_await connect_in_slot(ctx, slot, std::move(*token), end);
  manager.connecting.set(nullptr);
  // set_status also logs the failure as "couldn't connect: <message>".
  if (!connected) manager.set_status(ctx.app, ErrorStatus{connected.error().message()});
  co_return connected;
}

}  // namespace velmora

/*
 * Registers three read-only view commands. Each declares CoreManager state and forwards to a
 * coroutine elsewhere. debug_snapshot converts its DiagnosticsSnapshot with snapshot_to_json,
 * while the other two return their callee's result unchanged.
 */
#include "app/commands.hpp"
#include "app/diagnostics.hpp"
#include "connection/connection_views.hpp"
#include "connection/services.hpp"
#include "runtime/runtime.hpp"

namespace velmora {

namespace {

boost::asio::awaitable<CommandResult> connection_info_command(AppHandle& app, json) {
  co_return co_await connection_info(services(app).manager, app);
}

boost::asio::awaitable<CommandResult> traffic_command(AppHandle& app, json) {
  // traffic receives the runtime's timers and its idle executor in addition to the manager.
  co_return co_await traffic(services(app).manager, app.runtime().timers(), app.runtime().idle_executor());
}

boost::asio::awaitable<CommandResult> debug_snapshot_command(AppHandle& app, json) {
  DiagnosticsSnapshot snapshot = co_await diagnostics(services(app).manager, app);
  co_return snapshot_to_json(snapshot);
}

}  // namespace

void add_view_commands(CommandTable& table) {
  using S = StateParam;
  table.emplace("connection_info", CommandSpec{{}, {S::CoreManager}, nullptr, connection_info_command});
  table.emplace("traffic", CommandSpec{{}, {S::CoreManager}, nullptr, traffic_command});
  table.emplace("debug_snapshot", CommandSpec{{}, {S::CoreManager}, nullptr, debug_snapshot_command});
}

}  // namespace velmora

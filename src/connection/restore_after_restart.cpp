#include "connection/restore_after_restart.hpp"

#include <optional>
#include <string>

#include "connection/connect.hpp"
#include "connection/core_manager.hpp"
#include "connection/failure_events.hpp"
#include "connection/health_monitor.hpp"
#include "connection/reconnect.hpp"
#include "connection/restore_failure.hpp"
#include "connection/services.hpp"
#include "connection/session_end.hpp"
#include "runtime/app_handle.hpp"
#include "runtime/runtime.hpp"

namespace velmora {
namespace asio = boost::asio;

namespace {

// Stores the helper's session as this client's own, with no core yet and the current settings (what
// its later reconnects apply once the helper is gone); none when a session is there already.
// Reconnecting goes out at once, so the tray never offers Connect meanwhile.
asio::awaitable<std::optional<std::uint64_t>> adopt(const ConnectionContext& ctx, FullDeviceSession helper,
                                                    std::string token) {
  CoreManager& manager = *ctx.manager;
  auto slot = co_await manager.session.lock();
  if (slot->has_value()) co_return std::nullopt;
  Session session;
  session.prefs = ctx.prefs();
  session.token = std::move(token);
  session.full_device = std::move(helper);
  session.generation = manager.next_generation();
  session.end = std::make_shared<SessionEnd>(ctx.app.runtime().idle_executor());
  const std::uint64_t generation = session.generation;
  *slot = std::move(session);
  manager.set_status(ctx.app, Reconnecting{1});
  start_health_monitor(ctx.app, generation, (*slot)->end);
  co_return generation;
}

void say_switching_off(const ConnectionContext& ctx, const std::string& why) {
  ctx.manager->log(ctx.app, "switching off the full device session left running: " + why);
}

// A helper that could not be asked to stop, or did not confirm its end, may run on, with the kill
// switch holding all traffic: the page hears it as a disconnect that could not put the network back.
// Kept before it is sent, for a page that begins to listen only afterwards.
void tell_not_switched_off(const ConnectionContext& ctx, const AppError& error) {
  ctx.manager->log(ctx.app, "couldn't switch off the full device session left running: " + error.message());
  services(ctx.app).restore_failure->set(error.message());
  tell_disconnect_failed(ctx.app, error);
}

asio::awaitable<void> switch_off(const ConnectionContext& ctx, FullDeviceSession helper, const std::string& why) {
  say_switching_off(ctx, why);
  const Status stopped = co_await ctx.full_device_mode->stop(ctx.app, std::move(helper));
  if (!stopped) tell_not_switched_off(ctx, stopped.error());
}

// A kill-switch helper is this client's to take over when someone is signed in. One without the kill
// switch ends by itself, as it knows its client by process id and start time, and is left alone; it
// may be in a silent tunnel start still, and come out of it to tear down, so no helper starts until it
// has ended.
asio::awaitable<void> settle_helper(const ConnectionContext& ctx, FullDeviceSession helper) {
  if (!helper.kill_switch) {
    ctx.full_device_mode->leave_alone(ctx.app, std::move(helper));
    co_return;
  }
  auto token = ctx.stored_token();
  if (!token) co_return co_await switch_off(ctx, std::move(helper), "not signed in");
  auto generation = co_await adopt(ctx, helper, std::move(*token));
  // The session already there starts a helper of its own, which would take `session` over and leave
  // this one, holding all traffic, nobody's to stop.
  if (!generation) co_return co_await switch_off(ctx, std::move(helper), "another session started");
  ReconnectKey key;
  key.generation = *generation;
  co_await reconnect(ctx, key, "the app restarted while the kill switch was on");
}

}  // namespace

asio::awaitable<void> restore_after_restart(const AppHandle& app) {
  const ConnectionContext ctx = connection_context(services(app).manager, app);
  full_device::LiveHelpers left = ctx.full_device_mode->read_left_sessions(app, ctx.manager->runtime_dir());
  // A helper that the `session` file no longer names would be nobody's: no later start finds it. One
  // that may run on with a stale heartbeat (dated ahead by a clock set back, or hung) ends whenever it
  // looks again. Neither is waited for here: any number of them may be there, and a wait for each would
  // hold up the helper `session` names, which may be holding all traffic. A live one tears down
  // whenever it next looks at its stop file, so the next helper this client starts waits for its end;
  // its silence counts from its heartbeat's own time, so one that died long ago holds up nothing.
  // A stop file that cannot be written fails only the ask: the helper stays on the list, asked again
  // before any later start or stop. One seen alive then runs on unasked, its kill switch unknown and
  // perhaps holding all traffic, so the user hears of it. One with a stale heartbeat is almost always
  // long dead, and is found again at every start while its path stays blocked: telling it would raise
  // a false alarm at every start.
  for (const auto& helper : left.unnamed) {
    say_switching_off(ctx, "another session took its place");
    if (Status asked = ctx.full_device_mode->switch_off_unowned(ctx.app, helper); !asked)
      tell_not_switched_off(ctx, asked.error());
  }
  for (const auto& helper : left.silent) (void)ctx.full_device_mode->switch_off_unowned(ctx.app, helper);
  if (left.named) co_await settle_helper(ctx, std::move(*left.named));

  if (!ctx.prefs().connectOnStart || !ctx.stored_token()) co_return;
  (void)co_await connect_session(ctx);
}

}  // namespace velmora

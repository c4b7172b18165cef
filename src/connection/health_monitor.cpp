#include "connection/health_monitor.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <optional>
#include <string>

#include "connection/connection_context.hpp"
#include "connection/core_manager.hpp"
#include "connection/reconnect.hpp"
#include "connection/server_probe.hpp"
#include "connection/services.hpp"
#include "connection/session_end.hpp"
#include "runtime/app_handle.hpp"
#include "runtime/runtime.hpp"

namespace velmora {
namespace asio = boost::asio;

namespace {

// What one monitor step reads of the session under the slot.
struct SessionLook {
  std::optional<std::string> helper_id;
  ReconnectKey key;
  bool has_core = false;
  bool reconnecting = false;
};

// A reconnect is real work (core starts, a race of routes) and runs as a task of the task pool, which
// the monitor waits for.
asio::awaitable<void> reconnect_on_task_pool(const ConnectionContext& ctx, ReconnectKey key, std::string reason) {
  co_await asio::co_spawn(asio::make_strand(ctx.app.runtime().executor()), reconnect(ctx, key, std::move(reason)),
                          asio::use_awaitable);
}

}  // namespace

asio::awaitable<void> health_monitor(ConnectionContext ctx, std::uint64_t generation, std::shared_ptr<SessionEnd> end) {
  const std::shared_ptr<CoreManager>& manager = ctx.manager;
  const AppHandle& app = ctx.app;
  const KeepAliveTimings& timings = manager->keep_alive();
  // The probe's exchange runs where the monitor keeps its clock, on the idle thread: on the task pool
  // each of its socket events woke one thread to run it and another to wait for the next.
  const net::HttpClient probe_client(app.runtime().idle_executor(), manager->tunnel_client().options());
  runtime::Timers& timers = timings.timers ? *timings.timers : app.runtime().idle_timers();
  auto healthy_wait = [&] { return random_delay(timings.healthy_probe_low, timings.healthy_probe_high); };
  auto failed_wait = [&] { return random_delay(timings.failed_probe_low, timings.failed_probe_high); };

  int failures = 0;
  auto next_probe = timers.now() + healthy_wait();
  std::optional<std::uint64_t> probed_launch;
  for (;;) {
    if (!co_await end->sleep(timers, timings.monitor_step)) co_return;
    // Only a look when the slot is free: whoever holds it is connecting, reconnecting or ending this
    // session, or testing the network, and the views that try the slot stay live meanwhile.
    SessionLook look;
    {
      auto slot = manager->session.try_lock();
      if (!slot) continue;
      const std::optional<Session>& session = **slot;
      if (!session || session->generation != generation) co_return;
      if (session->full_device) look.helper_id = session->full_device->session_id;
      look.key = reconnect_key(*session);
      look.has_core = session->process.has_value();
      look.reconnecting = session->reconnecting;
    }
    // A failed check of a core that has since been replaced says nothing about the new one.
    if (!look.has_core || look.reconnecting || look.key.launch != probed_launch) {
      failures = 0;
      next_probe = timers.now() + healthy_wait();
      probed_launch = look.key.launch;
      continue;
    }
    if (look.helper_id) {
      if (auto reason = ctx.full_device_mode->session_state(app, *look.helper_id)) {
        co_await reconnect_on_task_pool(ctx, look.key, std::move(*reason));
        continue;
      }
    }
    if (timers.now() < next_probe) continue;
    ProbeResult probe = co_await probe_through_server(*manager, probe_client);
    if (probe) {
      failures = 0;
      next_probe = timers.now() + healthy_wait();
      continue;
    }
    next_probe = timers.now() + failed_wait();
    if (++failures >= 2) {
      failures = 0;
      co_await reconnect_on_task_pool(ctx, look.key, "traffic stopped crossing the server");
    }
  }
}

void start_health_monitor(const AppHandle& app, std::uint64_t generation, std::shared_ptr<SessionEnd> end) {
  if (!end) return;
  app.runtime().spawn_idle(health_monitor(connection_context(services(app).manager, app), generation, std::move(end)));
}

}  // namespace velmora

#include "connection/reconnect.hpp"

#include "connection/core_install.hpp"
#include "connection/core_manager.hpp"
#include "connection/disconnect.hpp"
#include "connection/remote_config_refresh.hpp"
#include "connection/route_racing.hpp"
#include "connection/session_end.hpp"
#include "connection/system_proxy.hpp"
#include "log/debug_state.hpp"
#include "runtime/app_handle.hpp"
#include "runtime/runtime.hpp"

namespace velmora {
namespace asio = boost::asio;

namespace {

runtime::Timers& keep_alive_timers(const CoreManager& manager, const AppHandle& app) {
  const auto& timers = manager.keep_alive().timers;
  return timers ? *timers : app.runtime().timers();
}

bool same_session(const std::optional<Session>& session, std::uint64_t generation) {
  return session && session->generation == generation;
}

// How one attempt ended.
enum class AttemptEnd { Connected, Failed, Ended, SessionGone };

struct AttemptOutcome {
  AttemptEnd kind = AttemptEnd::SessionGone;
  std::optional<AppError> error;
};

class ReconnectLoop {
 public:
  ReconnectLoop(const ConnectionContext& ctx, std::uint64_t generation, std::shared_ptr<SessionEnd> end)
      : ctx_(ctx), manager_(ctx.manager), app_(ctx.app), generation_(generation), end_(std::move(end)) {}

  asio::awaitable<AttemptOutcome> attempt(std::uint32_t n);

 private:
  // What carries the device's traffic after the attempt: the session's helper as it is, or (replace)
  // a new helper or none (the system proxy). A new helper counts among the starts under way until the
  // session holds it, so a disconnect meanwhile gives it its stop file.
  struct Routing {
    bool replace = false;
    std::optional<full_device::HelperStart> helper;
  };

  asio::awaitable<Result<Routing>> replace_helper(const StartedCore& started);
  asio::awaitable<AttemptOutcome> install(StartedCore started, Routing routing);
  asio::awaitable<AttemptOutcome> end_with(AppError error);

  const ConnectionContext& ctx_;
  std::shared_ptr<CoreManager> manager_;
  const AppHandle& app_;
  std::uint64_t generation_;
  std::shared_ptr<SessionEnd> end_;
  std::string token_;
  Prefs prefs_;
  std::optional<FullDeviceSession> full_device_;
  // The session's helper was seen to end by an earlier attempt: a later one neither asks it nor waits
  // for it again. What the attempts see of it while it is retiring is kept on full device mode's list of
  // helpers that may still be alive, so its silence counts across them.
  bool retired_ = false;
};

asio::awaitable<AttemptOutcome> ReconnectLoop::attempt(std::uint32_t n) {
  {
    auto slot = co_await manager_->session.lock();
    if (!same_session(*slot, generation_)) co_return AttemptOutcome{};
    // Published under the slot, so a disconnect's Disconnected is never followed by it; a session
    // taken over after a restart has said it already.
    if (manager_->status_snapshot() != CoreStatus{Reconnecting{n}}) manager_->set_status(app_, Reconnecting{n});
    token_ = (*slot)->token;
    prefs_ = (*slot)->prefs;
    full_device_ = (*slot)->full_device;
  }
  auto owner = co_await manager_->lock_core_owner();
  if (end_->signalled()) co_return AttemptOutcome{};

  auto started = co_await race_routes(ctx_, token_, prefs_);
  // A disconnect during the race ended the session: nothing more is done for it, least of all a
  // consent prompt.
  if (end_->signalled()) {
    if (started) started->process.stop();
    co_return AttemptOutcome{};
  }
  if (!started) {
    AppError error = std::move(started).error();
    if (ends_reconnecting(error)) co_return co_await end_with(std::move(error));
    co_return AttemptOutcome{AttemptEnd::Failed, std::move(error)};
  }

  // A full-device helper whose markers give no reason keeps carrying traffic into the new core's
  // SOCKS listener: no new consent prompt. One that has a reason is replaced as the current settings
  // say (a new helper, or the system proxy), outside the slot, since that may wait for the user's
  // consent; the old one has finished or is plainly gone first, so two helpers never set routes at once.
  Routing routing;
  if (full_device_) {
    if (ctx_.full_device_mode->session_state(app_, full_device_->session_id)) {
      auto applied = co_await replace_helper(*started);
      if (!applied) {
        started->process.stop();
        // A disconnect during the wait for the old helper ended the session; no attempt failed.
        if (end_->signalled()) co_return AttemptOutcome{};
        co_return AttemptOutcome{AttemptEnd::Failed, std::move(applied).error()};
      }
      routing = std::move(*applied);
    }
  }
  co_return co_await install(std::move(*started), std::move(routing));
}

asio::awaitable<Result<ReconnectLoop::Routing>> ReconnectLoop::replace_helper(const StartedCore& started) {
  if (!retired_) {
    if (auto retired = co_await ctx_.full_device_mode->retire(app_, *full_device_, end_); !retired)
      co_return std::move(retired).error();
    retired_ = true;
  }
  Routing routing;
  routing.replace = true;
  if (!prefs_.tunMode) {
    if (auto set = set_system_proxy(ctx_.ports.proxy_address()); !set) co_return AppError::system_proxy(set.error());
    co_return routing;
  }
  auto helper = co_await ctx_.full_device_mode->start(manager_, app_, started.hosts, prefs_, end_);
  if (!helper) co_return std::move(helper).error();
  routing.helper.emplace(std::move(*helper));
  co_return routing;
}

asio::awaitable<AttemptOutcome> ReconnectLoop::install(StartedCore started, Routing routing) {
  auto slot = co_await end_->lock(manager_->session);
  if (!slot || !same_session(**slot, generation_)) {
    started.process.stop();
    // Dropped, a new helper gets its stop file and stays on the list every later start waits on.
    routing.helper.reset();
    co_return AttemptOutcome{};
  }
  Session& session = ***slot;
  if (!session.full_device && !session.prefs.killSwitch) {
    if (auto set = set_system_proxy(ctx_.ports.proxy_address()); !set) {
      started.process.stop();
      co_return AttemptOutcome{AttemptEnd::Failed, AppError::system_proxy(set.error())};
    }
  }
  // The helper replaced here had finished, or was plainly gone, before its successor started.
  if (routing.replace) {
    session.full_device.reset();
    if (routing.helper) session.full_device = routing.helper->hand_over();
  }
  const std::string token = session.token;
  manager_->log(app_, "reconnected");
  install_core(*manager_, app_, session, std::move(started));
  slot.reset();

  start_remote_config_refresh(app_, token);
  co_return AttemptOutcome{AttemptEnd::Connected};
}

// The session ends with an error no retry mends: out of the slot, the network put back and Error
// published, all before the slot is free again, so a connect that follows keeps its own routing.
asio::awaitable<AttemptOutcome> ReconnectLoop::end_with(AppError error) {
  auto slot = co_await end_->lock(manager_->session);
  if (!slot || !same_session(**slot, generation_)) co_return AttemptOutcome{};
  std::optional<Session> session = std::move(**slot);
  (*slot)->reset();
  session->end->signal();
  (void)co_await restore_network(ctx_, std::move(session->full_device), "gave up reconnecting");
  if (session->process) session->process->stop();
  manager_->set_status(app_, ErrorStatus{error.message()});
  co_return AttemptOutcome{AttemptEnd::Ended, std::move(error)};
}

asio::awaitable<void> reconnect_after_exit(std::weak_ptr<CoreManager> weak, const AppHandle* app,
                                           std::uint64_t generation, std::uint64_t launch, std::string reason) {
  auto manager = weak.lock();
  if (!manager) co_return;
  co_await reconnect(connection_context(std::move(manager), *app), ReconnectKey{generation, launch}, std::move(reason));
}

}  // namespace

ReconnectKey reconnect_key(const Session& session) {
  ReconnectKey key;
  key.generation = session.generation;
  if (session.process) key.launch = session.process->launch();
  return key;
}

bool ends_reconnecting(const AppError& error) {
  switch (error.kind()) {
    case ErrorKind::InvalidToken:
    case ErrorKind::NotSignedIn:
    case ErrorKind::TokenNotFound:
    case ErrorKind::SubscriptionInactive:
    case ErrorKind::DeviceLimit:
      return true;
    default:
      return false;
  }
}

asio::awaitable<void> reconnect(ConnectionContext ctx, ReconnectKey key, std::string reason) {
  const std::shared_ptr<CoreManager>& manager = ctx.manager;
  const AppHandle& app = ctx.app;
  std::shared_ptr<SessionEnd> end;
  {
    auto slot = co_await manager->session.lock();
    std::optional<Session>& session = *slot;
    const bool same_core = session && (session->process ? key.launch == session->process->launch() : !key.launch);
    if (!same_session(session, key.generation) || session->reconnecting || !same_core) {
      slot.unlock();
      co_return;
    }
    session->reconnecting = true;
    if (session->process) {
      session->process->stop();
      session->process.reset();
    }
    // With the kill switch on, the proxy stays pointed at the stopped core, so nothing leaks past the
    // tunnel until it is back. In full device mode the helper keeps its routes: stopping it would ask
    // the user's consent again for every blip. Only a system-proxy session without the kill switch
    // goes back to the user's own proxy while reconnecting.
    if (!session->full_device && !session->prefs.killSwitch) {
      if (auto restored = sysproxy_restore(); !restored)
        manager->log(app, "restoring network settings failed: " + AppError::system_proxy(restored.error()).message());
    }
    end = session->end;
  }
  manager->log(app, "connection lost (" + reason + "); reconnecting");
  ctx.debug->reconnect_count.fetch_add(1);

  ReconnectLoop loop(ctx, key.generation, end);
  runtime::Timers& timers = keep_alive_timers(*manager, app);
  for (std::uint32_t n = 1;; ++n) {
    AttemptOutcome outcome = co_await loop.attempt(n);
    switch (outcome.kind) {
      case AttemptEnd::Connected:
      case AttemptEnd::SessionGone:
      case AttemptEnd::Ended:
        co_return;
      case AttemptEnd::Failed:
        break;
    }
    manager->log(app, "reconnect attempt " + std::to_string(n) + " failed: " + outcome.error->message());
    if (!co_await end->sleep(timers, backoff_after(manager->keep_alive(), n))) co_return;
  }
}

asio::awaitable<Status> reconnect_now(ConnectionContext ctx) {
  ReconnectKey key;
  {
    auto slot = co_await ctx.manager->session.lock();
    if (!slot->has_value()) co_return AppError::not_signed_in();
    key = reconnect_key(**slot);
  }
  co_await reconnect(ctx, key, "requested from the troubleshooting terminal");
  co_return Status{};
}

void reconnect_on_core_exit(const std::shared_ptr<CoreManager>& manager, const AppHandle& app) {
  std::weak_ptr<CoreManager> weak = manager;
  const AppHandle* handle = &app;
  manager->unexpected_exit_handler.set(
      [weak, handle](std::uint64_t generation, std::uint64_t launch, std::string reason) {
        return reconnect_after_exit(weak, handle, generation, launch, std::move(reason));
      });
}

}  // namespace velmora

/*
 * Runs the troubleshooting checks, one run at a time per runner. ChecksRunner::run counts its
 * callers and takes the running_ lock. A caller that found a run in progress, and sees that a run
 * finished while it waited, returns that run's result instead of starting another. Run::all
 * performs the steps in a fixed order and publishes each Check through emit_debug_check, which
 * emits the event and stores the check in the debug state. run clears those stored checks first,
 * reads them back at the end, then emits the done event.
 */
#include "diagnostics/checks/run_checks.hpp"

#include <chrono>
#include <filesystem>

#include "account/credential_storage.hpp"
#include "account/panel_client.hpp"
#include "connection/full_device/full_device_mode.hpp"
#include "connection/core_manager.hpp"
#include "connection/panel_access.hpp"
#include "connection/place_timing.hpp"
#include "connection/server_probe.hpp"
#include "connection/services.hpp"
#include "diagnostics/checks/check_verdicts.hpp"
#include "diagnostics/monitor/clock_offset.hpp"
#include "runtime/app_handle.hpp"
#include "runtime/runtime.hpp"
#include "settings/current_settings.hpp"
#include "runtime/app_handle.hpp"
#include "util/url.hpp"
#include "xray/route_kind.hpp"
#include "xray/share_link.hpp"

namespace velmora {
namespace asio = boost::asio;

namespace {

constexpr auto kInternetLimit = std::chrono::seconds(8);
constexpr auto kPortLimit = std::chrono::seconds(5);
constexpr std::size_t kTraceBodyCap = 64 * 1024;

// One 8 s limit covers both connect and the whole request, and replies are capped at 64 KiB.
net::HttpClientOptions run_client_options(const CoreManager& manager) {
  net::HttpClientOptions options;
  options.connect_timeout = kInternetLimit;
  options.request_timeout = kInternetLimit;
  options.max_body = kTraceBodyCap;
  options.ca_file = manager.endpoints().ca_file;
  return options;
}

bool is_connected(const CoreManager& manager) { return std::holds_alternative<Connected>(manager.status_snapshot()); }

// One run's steps, in order; each check is sent as soon as it is decided.
class Run {
 public:
  Run(std::shared_ptr<CoreManager> manager, const AppHandle& app, const CheckServices& services)
      : manager_(std::move(manager)), app_(app), services_(services) {}

  // internet() must come first: it sets clock_offset_, which the clock check reads; without a
  // reply the clock check still runs and warns.
  asio::awaitable<void> all() {
    co_await internet();
    co_await dns();
    co_await ports();
    co_await tunnel();
    co_await panel();
    emit_debug_check(app_, clock_check(clock_offset_));
    proxy();
    vpn();
    co_await session();
  }

 private:
  asio::awaitable<void> internet() {
    net::HttpClient client(app_.runtime().executor(), run_client_options(*manager_));
    net::HttpRequest request;
    request.url = manager_->endpoints().cdn_trace_url;
    const auto start = std::chrono::steady_clock::now();
    auto reply = co_await client.send(std::move(request));
    // An error carrying a nonzero status still counts as reaching the internet; only a full reply
    // is read for the clock offset.
    if (reply || reply.error().status != 0) {
      if (reply) clock_offset_ = clock_offset_from_date(*reply);
      emit_debug_check(
          app_,
          internet_ok(std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start)));
      co_return;
    }
    bool session_exists = false;
    {
      // The lock is scoped so the session is released before the check is emitted.
      auto slot = co_await manager_->session.lock();
      session_exists = slot->has_value();
    }
    emit_debug_check(app_, internet_failed(session_exists, current_settings(app_).killSwitch));
  }

  asio::awaitable<void> dns() {
    // The search engine's site: a name any working resolver knows.
    const auto host = host_of_url(manager_->endpoints().search_url);
    // Short-circuits: a search URL without a host fails the check with no lookup.
    const bool resolved = host && co_await resolves_within(app_.runtime(), services_.resolver, *host, kLookupLimit);
    emit_debug_check(app_, dns_check(resolved));
  }

  asio::awaitable<void> ports() {
    // No saved links means no port checks; each parsed non-hysteria link gets its own, so links
    // sharing a port each emit one.
    auto links = services(app_).credentials->saved_links();
    if (!links) co_return;
    for (const auto& text : *links) {
      auto link = xray::parse_share_link(text);
      if (!link || link->is_hysteria()) continue;
      std::string host = link->host;
      PlaceTime time =
          co_await place_connect_time(std::string(), std::move(host), link->port, app_.runtime().timers(), kPortLimit);
      emit_debug_check(app_, port_check(link->port, xray::route_kind_label(*link), time.ms.has_value()));
    }
  }

  asio::awaitable<void> tunnel() {
    // Without a live connection no tunnel check is emitted at all.
    if (!is_connected(*manager_)) co_return;
    emit_debug_check(app_, tunnel_check(co_await probe_through_server(*manager_)));
  }

  asio::awaitable<void> panel() {
    auto key = services(app_).credentials->load_credentials();
    // Skipped when the credentials cannot be read or none are stored.
    if (!key || !*key) co_return;
    std::string token = std::move(**key);
    Result<account::Account> account = AppError::not_signed_in();
    // While connected the account is fetched through the tunnel client at the panel's URL;
    // otherwise refresh_account is used. Both branches replace the placeholder error.
    if (is_connected(*manager_)) {
      std::string base = manager_->panel.get().url;
      account = co_await account::fetch_account(manager_->tunnel_client(), std::move(base), std::move(token));
    } else {
      account = co_await refresh_account(manager_, std::move(token));
    }
    emit_debug_check(app_, account_check(account));
  }

  void proxy() {
    if (!services_.read_proxy) return;
    auto found = services_.read_proxy();
    if (!found) return;
    // The proxy should point at the client only while connected outside TUN mode.
    const bool should_be_ours = is_connected(*manager_) && !current_settings(app_).tunMode;
    const std::string ours = manager_->ports().proxy_address();
    emit_debug_check(app_, proxy_check(*found, should_be_ours, ours));
  }

  void vpn() {
    if (!services_.adapters) return;
    auto text = services_.adapters();
    if (!text) return;
    emit_debug_check(app_, vpn_check(*text));
  }

  asio::awaitable<void> session() {
    auto slot = co_await manager_->session.lock();
    const std::optional<Session>& live = *slot;
    // Only a session running in full-device mode has a heartbeat to check.
    if (!live || !live->full_device) co_return;
    const auto age = services(app_).full_device_mode->heartbeat_age(app_, live->full_device->session_id);
    emit_debug_check(app_, session_check(age ? std::optional(std::chrono::duration_cast<std::chrono::seconds>(*age))
                                             : std::nullopt));
  }

  // app_ and services_ are references, so a Run must not outlive the call that made it.
  std::shared_ptr<CoreManager> manager_;
  const AppHandle& app_;
  const CheckServices& services_;
  std::optional<std::int64_t> clock_offset_;
};

}  // namespace

ChecksRunner::ChecksRunner(asio::any_io_executor executor, CheckServices services)
    : services(std::move(services)), running_(std::move(executor)) {}

std::size_t ChecksRunner::callers() const {
  std::lock_guard lock(mutex_);
  return callers_;
}

asio::awaitable<std::vector<Check>> ChecksRunner::run(std::shared_ptr<CoreManager> manager, const AppHandle& app) {
  // The finished count seen on arrival tells later whether a run completed while this caller
  // waited.
  std::uint64_t finished_before = 0;
  {
    std::lock_guard lock(mutex_);
    finished_before = finished_;
    ++callers_;
  }
  // Decrements the caller count on every exit, including the early return of a shared result.
  struct Leave {
    ChecksRunner& runner;
    ~Leave() {
      std::lock_guard lock(runner.mutex_);
      --runner.callers_;
    }
  } leave{*this};
  // Read before waiting: a caller that arrives when the runner is idle always runs. A arrives and
  // runs; B arrives with finished_ at 3; A ends at 4; B then takes the lock, sees 4 > 3 and
  // returns A's result.
  const bool joined = running_.is_locked();
  auto guard = co_await running_.lock();
  if (joined) {
    std::lock_guard lock(mutex_);
    if (finished_ > finished_before) co_return last_result_;
  }
  // Qualified: the member `services` (the checks' own) hides the function.
  auto debug = velmora::services(app).debug;
  debug->clear_checks();
  Run checks(std::move(manager), app, services);
  co_await checks.all();
  std::vector<Check> result = debug->checks();
  // Sent only after every step, so listeners have seen each check before this event.
  app.emit("velmora:debug-checks-done", "null");
  {
    std::lock_guard lock(mutex_);
    ++finished_;
    // Kept for the callers that joined this run while it was in progress.
    last_result_ = result;
  }
  co_return result;
}

// Emitted before it is stored, so the event goes out as soon as the check is decided.
void emit_debug_check(const AppHandle& app, Check check) {
  app.emit("velmora:debug-check", dump_compact(check.to_json()));
  services(app).debug->add_check(std::move(check));
}

}  // namespace velmora

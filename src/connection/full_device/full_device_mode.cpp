#include "connection/full_device/full_device_mode.hpp"

#include "connection/core_manager.hpp"
#include "connection/full_device/client_process.hpp"
#include "connection/full_device/digests.hpp"
#include "connection/full_device/elevation.hpp"
#include "connection/full_device/helper_end.hpp"
#include "connection/full_device/helper_files.hpp"
#include "connection/full_device/helper_markers.hpp"
#include "connection/full_device/helper_script.hpp"
#include "connection/full_device/unended_helpers.hpp"
#include "connection/full_device/stop_file.hpp"
#include "net/http_client.hpp"
#include "runtime/app_handle.hpp"
#include "runtime/runtime.hpp"
#include "util/atomic_file.hpp"
#include "xray/ip_text.hpp"
#include "xray/split_rules.hpp"
#include "xray/tun_config.hpp"

namespace velmora::full_device {
namespace asio = boost::asio;
namespace fs = std::filesystem;

namespace {

runtime::Timers& clock_of(const FullDeviceTimings& timings, const AppHandle& app) {
  return timings.timers ? *timings.timers : app.runtime().timers();
}

// The same clock, held by those that may outlive the call: the setup's own is shared, the runtime's
// outlives every task and is only pointed at.
std::shared_ptr<runtime::Timers> shared_clock_of(const FullDeviceTimings& timings, const AppHandle& app) {
  if (timings.timers) return timings.timers;
  return std::shared_ptr<runtime::Timers>(std::shared_ptr<runtime::Timers>(), &app.runtime().timers());
}

fs::file_time_type calendar_of(const FullDeviceSetup& setup, const AppHandle& app) {
  return marker_time(clock_of(setup.timings, app).calendar_now());
}

// The resolver the helper's own core asks: the first built-in address, the second with ad blocking.
std::string tun_resolver(const std::string& servers, bool block_ads) {
  const auto comma = servers.find(',');
  if (!block_ads || comma == std::string::npos) return servers.substr(0, comma);
  const auto next = servers.find(',', comma + 1);
  return servers.substr(comma + 1, next == std::string::npos ? std::string::npos : next - comma - 1);
}

// The resolver's IPv6 address from its "[address]:port" form.
std::string resolver_ipv6_address(const std::string& endpoint) {
  if (endpoint.size() < 2 || endpoint.front() != '[') return endpoint;
  const auto close = endpoint.find(']');
  return close == std::string::npos ? endpoint : endpoint.substr(1, close - 1);
}

// The device's traffic now crosses two cores; the first requests through them are slow, so a few
// go out before the connect is reported. The outcome does not matter.
asio::awaitable<void> warm_up(const CoreManager& manager, const AppHandle& app, const FullDeviceTimings& timings,
                              const HelperStart& pending_start) {
  net::HttpClientOptions options;
  options.request_timeout = timings.warm_up_request;
  options.connect_timeout = timings.warm_up_request;
  options.ca_file = manager.direct_client().options().ca_file;
  net::HttpClient client(app.runtime().executor(), options);
  runtime::Timers& timers = clock_of(timings, app);
  const auto start = timers.now();
  while (timers.now() - start < timings.warm_up_limit && !pending_start.withdrawn()) {
    net::HttpRequest request;
    request.url = manager.endpoints().cdn_trace_url;
    auto reply = co_await client.send(std::move(request));
    if (reply && reply->status >= 200 && reply->status < 300) co_return;
    co_await timers.sleep(timings.warm_up_retry);
  }
}

asio::awaitable<Result<HelperStart>> start_full_device(std::shared_ptr<CoreManager> manager, const AppHandle& app,
                                                       FullDeviceSetup setup, std::shared_ptr<PendingStarts> pending,
                                                       std::shared_ptr<UnendedHelpers> unended,
                                                       std::vector<std::string> hosts, Prefs prefs,
                                                       std::shared_ptr<SessionEnd> end) {
  if (hosts.empty()) co_return AppError::system_proxy("full device mode needs an IPv4 server");
  for (const auto& host : hosts)
    if (host.size() > 15 || !xray::is_ipv4_text(host))
      co_return AppError::system_proxy("full device mode needs an IPv4 server");

  const fs::path runtime_dir = manager->runtime_dir();
  const fs::path source = runtime_dir / kSourceFolder;
  std::error_code ec;
  fs::create_directories(source, ec);
  if (ec) co_return AppError::io(ec);
  auto installed = check_full_device_files(manager->locations(), source);
  if (!installed) co_return installed.error();

  const Endpoints& endpoints = manager->endpoints();
  const json config = xray::build_tun_config(manager->ports().socks, xray::split_rules(prefs.split),
                                             tun_resolver(endpoints.dns_servers, prefs.blockAds));
  const std::string template_text = xray::tun_template_text(config);
  if (auto written = write_file_atomic(source / kTunTemplate, template_text); !written) co_return written.error();

  const ClientProcess client = this_client();
  HelperParams params;
  params.session_id = new_session_id();
  params.client_pid = client.pid;
  params.client_start = client.start;
  params.kill_switch = prefs.killSwitch;
  params.servers = hosts;
  params.stop_file = stop_file_path(runtime_dir, params.session_id).string();
  params.source_folder = source.string();
  params.xray_sha = setup.xray_sha.empty() ? installed->xray : setup.xray_sha;
  params.wintun_sha = setup.wintun_sha.empty() ? installed->wintun : setup.wintun_sha;
  params.template_sha = sha256_upper_hex(template_text);
  params.dns4 = tun_resolver(endpoints.dns_servers, false);
  params.dns6 = resolver_ipv6_address(endpoints.resolver_ipv6);
  auto script = render_helper_script(params);
  if (!script) co_return script.error();

  // The consent prompt may stay open for as long as the user leaves it: never on a task thread, and
  // a disconnect may withdraw it, also before it opens. From here on the start counts among those
  // under way, so a withdrawal gives its helper its stop file whatever task runs the start.
  HelperStart start(pending, std::move(end), FullDeviceSession{params.session_id, runtime_dir, prefs.killSwitch},
                    DroppedHelpers{unended, shared_clock_of(setup.timings, app), setup.helper_folder});
  const AppError withdrawn = AppError::system_proxy("couldn't ask for administrator rights: withdrawn");
  if (start.withdrawn()) co_return withdrawn;
  // Named, not temporaries of the co_await expression: g++ 12 destroys such temporaries twice.
  std::function<bool()> is_withdrawn = [registered = start.start()] { return registered->withdrawn(); };
  std::function<void()> say_waiting = [manager, &app] {
    manager->log(app, "waiting for an earlier full device session to end");
  };
  if (auto clear = co_await unended->wait_all_ended(clock_of(setup.timings, app), setup.helper_folder, setup.timings,
                                                    is_withdrawn, withdrawn, say_waiting);
      !clear)
    co_return clear.error();
  auto program = elevation_program(manager->locations());
  auto ask = [program, text = std::move(*script), pending, registered = start.start()] {
    return run_elevated(program, text,
                        [&](std::shared_ptr<platform::Child> prompt) { pending->prompt_opened(*registered, prompt); });
  };
  Status elevated = co_await app.runtime().run_blocking(std::move(ask));
  if (!elevated) {
    if (!start.withdrawn()) co_return elevated.error();
    start.prompt_closed();
    co_return withdrawn;
  }
  // A start that ends without handing its helper over gives it its stop file from now on.
  start.consent_given();

  Status ready =
      co_await wait_session_file(clock_of(setup.timings, app), setup.helper_folder, params.session_id, "ready",
                                 setup.timings.ready_limit, setup.timings.marker_poll, is_withdrawn);
  if (!ready) co_return ready.error();
  co_await warm_up(*manager, app, setup.timings, start);
  co_return std::move(start);
}

asio::awaitable<Status> stop_full_device(const AppHandle& app, FullDeviceSetup setup,
                                         std::shared_ptr<UnendedHelpers> unended, FullDeviceSession session) {
  unended->ask_those_due();
  // A helper that is gone never writes its done marker: waiting the whole limit for it would only hold
  // up the disconnect, and a quit, which waits on the main thread. What is only guessed gone is kept
  // on the list every later start waits on, and so is one whose stop file could not be written.
  const bool asked = unended->asked(session.session_id);
  std::function<Status()> ask = [session, asked] { return asked ? Status{} : write_stop_file(session); };
  HelperWatch watch;
  const Result<HelperEnd> end = co_await stop_helper(clock_of(setup.timings, app), setup.helper_folder,
                                                     session.session_id, ask, setup.timings, watch);
  if (!end) {
    unended->keep(std::move(session), std::move(watch), StopAsk::Due);
    co_return end.error();
  }
  if (*end != HelperEnd::Done) {
    unended->keep(std::move(session), std::move(watch), StopAsk::Asked);
    co_return AppError::system_proxy("couldn't confirm normal networking was restored");
  }
  unended->forget(session.session_id);
  remove_stop_file(session);
  co_return Status{};
}

asio::awaitable<Status> retire_helper(const AppHandle& app, FullDeviceSetup setup,
                                      std::shared_ptr<UnendedHelpers> unended, FullDeviceSession session,
                                      std::shared_ptr<SessionEnd> end) {
  runtime::Timers& timers = clock_of(setup.timings, app);
  if (auto asked = unended->ask_to_stop(timers, setup.helper_folder, std::move(session)); !asked)
    co_return asked.error();
  // Named, not temporaries of the co_await expression: g++ 12 destroys such temporaries twice.
  std::function<bool()> withdrawn = [end] { return end && end->signalled(); };
  const AppError unconfirmed = AppError::system_proxy("couldn't confirm normal networking was restored");
  co_return co_await unended->wait_all_ended(timers, setup.helper_folder, setup.timings, withdrawn, unconfirmed);
}

}  // namespace

FullDeviceMode::FullDeviceMode(FullDeviceSetup setup) : setup_(std::move(setup)) {}

asio::awaitable<Result<HelperStart>> FullDeviceMode::start(std::shared_ptr<CoreManager> manager, const AppHandle& app,
                                                           std::vector<std::string> hosts, Prefs prefs,
                                                           std::shared_ptr<SessionEnd> end) const {
  return start_full_device(std::move(manager), app, setup_, pending_, unended_, std::move(hosts), std::move(prefs),
                           std::move(end));
}

asio::awaitable<Status> FullDeviceMode::stop(const AppHandle& app, FullDeviceSession session) const {
  return stop_full_device(app, setup_, unended_, std::move(session));
}

asio::awaitable<Status> FullDeviceMode::retire(const AppHandle& app, FullDeviceSession session,
                                               std::shared_ptr<SessionEnd> end) const {
  return retire_helper(app, setup_, unended_, std::move(session), std::move(end));
}

void FullDeviceMode::withdraw_starts() const { pending_->cancel_all(); }

void FullDeviceMode::ask_those_due() const { unended_->ask_those_due(); }

Status FullDeviceMode::switch_off_unowned(const AppHandle& app, FullDeviceSession session) const {
  return unended_->ask_to_stop(clock_of(setup_.timings, app), setup_.helper_folder, std::move(session));
}

void FullDeviceMode::leave_alone(const AppHandle& app, FullDeviceSession session) const {
  unended_->leave_alone(clock_of(setup_.timings, app), setup_.helper_folder, std::move(session));
}

LiveHelpers FullDeviceMode::read_left_sessions(const AppHandle& app, const fs::path& runtime_dir) const {
  return read_live_helpers(setup_.helper_folder, runtime_dir, calendar_of(setup_, app), setup_.timings.heartbeat_fresh);
}

std::optional<std::string> FullDeviceMode::session_state(const AppHandle& app, const std::string& id) const {
  return read_session_state(setup_.helper_folder, id, calendar_of(setup_, app), setup_.timings.heartbeat_stale);
}

std::optional<std::chrono::milliseconds> FullDeviceMode::heartbeat_age(const AppHandle& app,
                                                                       const std::string& id) const {
  return helper_heartbeat_age(setup_.helper_folder, id, calendar_of(setup_, app));
}

}  // namespace velmora::full_device

#include "connection/core_manager.hpp"

#include "account/panel_client.hpp"
#include "connection/output_lines.hpp"
#include "diagnostics/log/debug_state.hpp"
#include "shell/app_handle.hpp"

namespace velmora {
namespace {

net::HttpClientOptions direct_options(const CoreSetup& setup) {
  net::HttpClientOptions options = account::http_client_builder();
  options.ca_file = setup.ca_file;
  return options;
}

net::HttpClientOptions tunnel_options(const CoreSetup& setup) {
  net::HttpClientOptions options = direct_options(setup);
  options.proxy = setup.ports.app_proxy_url();
  return options;
}

}  // namespace

CoreManager::CoreManager(boost::asio::any_io_executor executor, CoreSetup setup)
    : session(executor),
      endpoints_(std::move(setup.endpoints)),
      runtime_dir_(std::move(setup.runtime_dir)),
      locations_(std::move(setup.locations)),
      ports_(setup.ports),
      timings_(setup.timings),
      keep_alive_(std::move(setup.keep_alive)),
      direct_client_(executor, direct_options(setup)),
      tunnel_client_(executor, tunnel_options(setup)),
      start_lock_(executor),
      owner_lock_(executor),
      panel_url_(std::move(setup.panel_url)),
      panel_ip_(std::move(setup.panel_ip)) {}

void RecentLines::push(std::string line) {
  std::lock_guard lock(mutex_);
  if (lines_.size() >= kRecentLinesCapacity) lines_.pop_front();
  lines_.push_back(std::move(line));
}

void RecentLines::clear() {
  std::lock_guard lock(mutex_);
  lines_.clear();
}

std::vector<std::string> RecentLines::snapshot() const {
  std::lock_guard lock(mutex_);
  return {lines_.begin(), lines_.end()};
}

void push_log(const AppHandle& app, RecentLines& ring, std::string_view text, LineClassifier classifier) {
  for (std::string_view line : log_lines(text)) {
    app.emit("velmora:log", dump_compact(json(std::string(line))));
    ring.push(std::string(line));
    debug_push(app, classifier(line));
  }
}

void CoreManager::set_status(const AppHandle& app, CoreStatus status) {
  if (const auto* e = std::get_if<ErrorStatus>(&status)) log(app, "couldn't connect: " + e->message);
  if (std::holds_alternative<Disconnected>(status) || std::holds_alternative<Connecting>(status)) {
    set_latency(std::nullopt);
    with_hybrid_rail([](HybridRail& rail) { rail = HybridRail{}; });
  }
  std::lock_guard lock(status_mutex_);
  status_ = status;
  if (status_observer_) status_observer_(status_);
  app.emit("velmora:status", dump_compact(status_to_json(status_)));
}

CoreStatus CoreManager::status_snapshot() const {
  std::lock_guard lock(status_mutex_);
  return status_;
}

void CoreManager::set_status_observer(std::function<void(const CoreStatus&)> observer) {
  std::lock_guard lock(status_mutex_);
  status_observer_ = std::move(observer);
}

std::string CoreManager::panel_url() const {
  std::lock_guard lock(panel_mutex_);
  return panel_url_;
}

std::optional<std::string> CoreManager::panel_ip() const {
  std::lock_guard lock(panel_mutex_);
  return panel_ip_;
}

void CoreManager::set_panel(std::string url, std::optional<std::string> ip) {
  std::lock_guard lock(panel_mutex_);
  panel_url_ = std::move(url);
  panel_ip_ = std::move(ip);
}

std::optional<std::uint32_t> CoreManager::latency() const {
  std::lock_guard lock(latency_mutex_);
  return latency_;
}

void CoreManager::set_latency(std::optional<std::uint32_t> ms) {
  std::lock_guard lock(latency_mutex_);
  latency_ = ms;
}

std::optional<account::Account> CoreManager::account() const {
  std::lock_guard lock(account_mutex_);
  return account_;
}

void CoreManager::set_account(std::optional<account::Account> account) {
  std::lock_guard lock(account_mutex_);
  account_ = std::move(account);
}

boost::asio::awaitable<runtime::AsyncMutex::Guard> CoreManager::lock_core_start() { return start_lock_.lock(); }

void CoreManager::set_unexpected_exit_handler(UnexpectedExitHandler handler) {
  std::lock_guard lock(exit_handler_mutex_);
  exit_handler_ = std::move(handler);
}

CoreManager::UnexpectedExitHandler CoreManager::unexpected_exit_handler() const {
  std::lock_guard lock(exit_handler_mutex_);
  return exit_handler_;
}

}  // namespace velmora

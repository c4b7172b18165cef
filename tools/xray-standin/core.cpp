#include "core.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <filesystem>

#include "inbounds.hpp"
#include "log.hpp"
#include "metrics.hpp"

namespace velmora::standin {
namespace {

// Opens a listener with SO_REUSEADDR; the error reads like Go's ("listen tcp 127.0.0.1:1081: bind: …").
std::optional<std::string> listen_on(tcp::acceptor& acceptor, const Destination& where) {
  std::string prefix = "listen tcp " + where.text() + ": ";
  auto address = address_without_lookup(where.host);
  // Host names are not resolved; only a literal address can be bound.
  if (!address) return "listen tcp: lookup " + where.host + ": no such host";
  tcp::endpoint endpoint(*address, where.port);
  error_code ec;
  acceptor.open(endpoint.protocol(), ec);
  // Each step runs only if the previous one succeeded, so the first error is the one reported.
  if (!ec) acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
  if (!ec) acceptor.bind(endpoint, ec);
  if (ec) return prefix + "bind: " + error_text(ec);
  acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return prefix + error_text(ec);
  return std::nullopt;
}

// A failed accept (closed listener, out of descriptors) must not turn the accept loop into a busy loop.
awaitable<void> pause_after_accept_error() {
  // 10 ms between retries after a failed accept.
  asio::steady_timer pause(co_await asio::this_coro::executor, std::chrono::milliseconds(10));
  co_await pause.async_wait(use_tuple);
}

}  // namespace

Core::Core(asio::io_context& io, Config config, Control control, std::vector<std::string> argv, Lifetime& lifetime)
    : io_(io),
      config_(std::move(config)),
      control_(std::move(control)),
      argv_(std::move(argv)),
      lifetime_(lifetime),
      dialer_(config_),
      observatory_(config_, dialer_),
      stats_(config_.count_uplink, config_.count_downlink),
      dispatcher_(config_, dialer_, observatory_, stats_, live_) {}

std::optional<std::string> Core::bind_all() {
  for (const auto& inbound : config_.inbounds) {
    if (inbound.protocol == "tun") {
      log(Level::Warning, "app/proxyman/inbound: tun inbound not supported by stand-in, [" + inbound.tag + "] skipped");
      continue;
    }
    // The Listener is heap-held so that its address stays fixed while listeners_ grows.
    // accept_clients keeps a reference to it.
    auto listener = std::make_unique<Listener>(Listener{inbound, tcp::acceptor(io_)});
    // The first inbound that fails to bind stops the loop. Listeners bound before it stay in
    // listeners_.
    if (auto error = listen_on(listener->acceptor, {inbound.listen, inbound.port})) {
      return "main: failed to start server > app/proxyman/inbound: failed to listen TCP on " +
             std::to_string(inbound.port) + " > " + *error;
    }
    listeners_.push_back(std::move(listener));
  }
  if (config_.metrics_listen) {
    metrics_.emplace(io_);
    if (auto error = listen_on(*metrics_, *config_.metrics_listen)) {
      return "main: failed to start server > app/metrics: failed to listen on " + config_.metrics_listen->text() +
             " > " + *error;
    }
  }
  return std::nullopt;
}

awaitable<void> Core::start() {
  // never_listen returns before binding or announcing readiness.
  if (control_.never_listen) co_return;
  if (control_.listen_delay.count() > 0) {
    asio::steady_timer delay(io_, control_.listen_delay);
    co_await delay.async_wait(use_tuple);
  }
  if (control_.listen_after_file) {
    asio::steady_timer poll(io_);
    std::error_code ec;
    // remove returns true only when it deleted the file. So this polls every 5 ms until the file
    // appears, and consumes it on the way through.
    while (!std::filesystem::remove(*control_.listen_after_file, ec)) {
      poll.expires_after(std::chrono::milliseconds(5));
      co_await poll.async_wait(use_tuple);
    }
  }
  if (auto failure = bind_all()) {
    print_plain("Failed to start: " + *failure);
    // Readiness is never announced on this path, and the exit code 23 matches a configuration
    // start failure.
    co_return lifetime_.exit(23);
  }
  // Before the started line, so that a test may send the signal as soon as it reads that line.
  if (control_.exit_on_signal) lifetime_.exit_on_signal(*control_.exit_on_signal);
  if (!control_.skip_started_line) log(Level::Warning, "core: Xray " + control_.version + " started");
  // Accept loops start only after every bind has succeeded and the started line has been printed.
  for (auto& listener : listeners_) asio::co_spawn(io_, accept_clients(*listener), asio::detached);
  if (metrics_) asio::co_spawn(io_, accept_metrics(), asio::detached);
  observatory_.start(io_.get_executor());
  if (control_.drop_all_after) asio::co_spawn(io_, drop_all_after(*control_.drop_all_after), asio::detached);
  if (control_.exit_after) asio::co_spawn(io_, lifetime_.die_after(*control_.exit_after), asio::detached);
}

awaitable<void> Core::accept_clients(Listener& listener) {
  // The loop ends once the acceptor is closed, for example by drop_all_after. Other accept errors
  // pause and retry.
  while (listener.acceptor.is_open()) {
    auto [ec, client] = co_await listener.acceptor.async_accept(use_tuple);
    if (ec) {
      co_await pause_after_accept_error();
      continue;
    }
    if (listener.inbound.protocol == "socks") {
      asio::co_spawn(io_, serve_socks(std::move(client), listener.inbound.tag, dispatcher_, live_), asio::detached);
    } else {
      asio::co_spawn(io_, serve_http(std::move(client), listener.inbound.tag, dispatcher_, live_), asio::detached);
    }
  }
}

awaitable<void> Core::accept_metrics() {
  while (metrics_->is_open()) {
    auto [ec, client] = co_await metrics_->async_accept(use_tuple);
    if (ec) {
      co_await pause_after_accept_error();
      continue;
    }
    // The lambda captures this, so Core must outlive every metrics connection.
    asio::co_spawn(io_, serve_metrics(std::move(client), [this] { return debug_vars(); }), asio::detached);
  }
}

awaitable<void> Core::drop_all_after(std::chrono::milliseconds delay) {
  asio::steady_timer timer(io_, delay);
  co_await timer.async_wait(use_tuple);
  // Listeners are closed before live connections are dropped, so no new client arrives while the
  // set is emptied.
  for (auto& listener : listeners_) {
    error_code ignored;
    listener->acceptor.close(ignored);
  }
  live_.drop_all();
  log(Level::Warning, "stand-in: dropped every connection and refusing new ones, as the control file asks");
}

nlohmann::json Core::debug_vars() const {
  nlohmann::json vars = {{"cmdline", argv_}, {"memstats", memory_figures()}, {"stats", stats_.to_json()}};
  if (config_.observatory) vars["observatory"] = observatory_.to_json();
  return vars;
}

}  // namespace velmora::standin

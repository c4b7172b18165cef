/*
 * Provides the system's own services for the checks and a name lookup bounded by a deadline.
 * resolves_within races a lookup on the blocking pool against a steady timer through a shared
 * two-slot channel and takes whichever value arrives first.
 */
#include "diagnostics/checks/check_services.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "platform/network_adapters.hpp"
#include "runtime/runtime.hpp"

namespace velmora {
namespace asio = boost::asio;

namespace {

constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);
using Verdict = asio::experimental::concurrent_channel<void(boost::system::error_code, bool)>;

asio::awaitable<void> look_up(runtime::Runtime& runtime, std::shared_ptr<const platform::Resolver> resolver,
                              std::string host, std::shared_ptr<Verdict> verdict) {
  // The lookup owns its resolver and host, so it stays valid even if it outlasts the waiting
  // coroutine; an empty address list counts as not found.
  auto job = [resolver = std::move(resolver), host = std::move(host)] {
    auto found = resolver->resolve(host);
    return found && !found->empty();
  };
  const bool found = co_await runtime.run_blocking(std::move(job));
  verdict->try_send(boost::system::error_code{}, found);
}

}  // namespace

asio::awaitable<bool> resolves_within(runtime::Runtime& runtime, std::shared_ptr<const platform::Resolver> resolver,
                                      std::string host, std::chrono::milliseconds limit) {
  if (!resolver) co_return false;
  auto executor = co_await asio::this_coro::executor;
  // Two slots let both the timer and the lookup send without a receiver, so the loser's try_send
  // neither blocks nor is needed.
  auto verdict = std::make_shared<Verdict>(executor, 2);
  auto deadline = std::make_shared<asio::steady_timer>(executor, limit);
  // Cancelling the timer at the end gives it an error, so only a real expiry sends false.
  deadline->async_wait([verdict](boost::system::error_code ec) {
    if (!ec) verdict->try_send(boost::system::error_code{}, false);
  });
  // Detached: a lookup still running at the deadline is not awaited, and its late send goes into
  // the shared channel.
  asio::co_spawn(executor, look_up(runtime, std::move(resolver), std::move(host), verdict), asio::detached);
  auto [error, found] = co_await verdict->async_receive(use_tuple);
  deadline->cancel();
  co_return !error && found;
}

CheckServices system_check_services() {
  CheckServices services;
  services.resolver = platform::system_resolver();
  services.read_proxy = [] { return nettest::read_system_proxy(); };
  services.adapters = []() -> std::optional<std::string> {
    return platform::up_adapters_output(platform::read_network_adapters());
  };
  return services;
}

}  // namespace velmora

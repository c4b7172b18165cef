/*
 * Measures how long a TCP connect to each place's server takes by racing a lookup-and-connect
 * coroutine against a deadline on one strand. Whichever of the two calls decide first sends its
 * verdict through a channel, and place_connect_time waits on that channel. time_places starts one
 * such timing for each server and collects the results in the order they finish.
 */
#include "connection/place_timing.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "connection/core_manager.hpp"
#include "connection/finish_order.hpp"
#include "runtime/app_handle.hpp"

namespace velmora {
namespace asio = boost::asio;
using asio::ip::tcp;

namespace {

constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);

// Everything of one timing lives on one strand, so the deadline can close what the connect uses. The
// first of the two to finish puts its verdict in `verdict` and sets `decided`: a lookup that hangs past
// the limit (the system resolver cannot be interrupted) is left behind rather than waited for, and a
// deadline that comes after the connect finds nothing left to do.
struct Attempt {
  explicit Attempt(const asio::strand<asio::any_io_executor>& strand)
      : resolver(strand), socket(strand), verdict(strand, 2) {}
  tcp::resolver resolver;
  tcp::socket socket;
  bool decided = false;
  asio::experimental::concurrent_channel<void(boost::system::error_code, bool)> verdict;

  void decide(bool connected) {
    if (decided) return;
    decided = true;
    // Cancelling the lookup and closing the socket makes a connect_once that is still running
    // finish with an error, and its later decide is then ignored.
    resolver.cancel();
    boost::system::error_code ignored;
    socket.close(ignored);
    verdict.try_send(boost::system::error_code{}, connected);
  }
};

asio::awaitable<void> connect_once(std::shared_ptr<Attempt> attempt, std::string host, std::uint16_t port) {
  auto [resolve_error, endpoints] = co_await attempt->resolver.async_resolve(host, std::to_string(port), use_tuple);
  bool connected = false;
  // If the deadline passed during the lookup, no connect is started.
  if (!resolve_error && !attempt->decided) {
    auto [connect_error, endpoint] = co_await asio::async_connect(attempt->socket, endpoints, use_tuple);
    connected = !connect_error;
  }
  attempt->decide(connected);
}

}  // namespace

asio::awaitable<PlaceTime> place_connect_time(std::string place, std::string host, std::uint16_t port,
                                              runtime::Timers& timers, std::chrono::milliseconds limit) {
  auto executor = co_await asio::this_coro::executor;
  auto strand = asio::make_strand(executor);
  auto attempt = std::make_shared<Attempt>(strand);
  const auto start = timers.now();
  const asio::any_io_executor on_strand = strand;
  // The timer's handler runs on the strand too, so it never touches attempt at the same time as
  // connect_once. A cancelled wait (ec set) decides nothing.
  timers.async_sleep(limit, asio::bind_executor(on_strand, [attempt](boost::system::error_code ec) {
                       if (!ec) attempt->decide(false);
                     }));
  // Detached, the coroutine keeps attempt alive through its own shared_ptr, so a lookup that
  // returns late after the verdict still finds valid objects.
  asio::co_spawn(strand, connect_once(attempt, std::move(host), port), asio::detached);
  auto [error, connected] = co_await attempt->verdict.async_receive(use_tuple);
  PlaceTime result;
  result.place = std::move(place);
  // A start at 1000 ms and a verdict at 1042 ms on the timers' clock give ms = 42. A failure or a
  // passed limit leaves ms as the default.
  if (!error && connected) {
    auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(timers.now() - start);
    result.ms = static_cast<std::uint32_t>(elapsed.count());
  }
  co_return result;
}

asio::awaitable<std::optional<std::string>> time_places(std::shared_ptr<CoreManager> manager, const AppHandle& app,
                                                        std::vector<xray::ShareLink> links) {
  const std::vector<PlaceServer> servers = places_to_time(links);
  auto executor = co_await asio::this_coro::executor;
  FinishOrder<PlaceTime> timings(executor, servers.size());
  const CoreTimings& core = manager->timings();
  // The core timings' clock is used when clock_or has one, otherwise the runtime's own timers.
  runtime::Timers& timers = core.clock_or(app.runtime().timers());
  for (const auto& server : servers)
    timings.spawn(app.runtime(),
                  place_connect_time(server.place, server.host, server.port, timers, core.place_connect_limit));
  std::vector<PlaceTime> times;
  while (auto time = co_await timings.next()) times.push_back(std::move(*time));
  if (auto line = place_times_line(times)) manager->log(app, *line);
  co_return fastest_place(times);
}

}  // namespace velmora

#include "connection/place_timing.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "connection/core_manager.hpp"
#include "connection/finish_order.hpp"
#include "shell/app_handle.hpp"

namespace velmora {
namespace asio = boost::asio;
using asio::ip::tcp;

namespace {

constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);

// Everything of one timing lives on one strand, so the deadline can close what the connect uses. The
// first of the two to finish puts its verdict in `verdict`: a lookup that hangs past the limit (the
// system resolver cannot be interrupted) is left behind rather than waited for.
struct Attempt {
  explicit Attempt(const asio::strand<asio::any_io_executor>& strand)
      : resolver(strand), socket(strand), deadline(strand), verdict(strand, 2) {}
  tcp::resolver resolver;
  tcp::socket socket;
  asio::steady_timer deadline;
  asio::experimental::concurrent_channel<void(boost::system::error_code, bool)> verdict;
};

asio::awaitable<void> connect_once(std::shared_ptr<Attempt> attempt, std::string host, std::uint16_t port) {
  auto [resolve_error, endpoints] = co_await attempt->resolver.async_resolve(host, std::to_string(port), use_tuple);
  bool connected = false;
  if (!resolve_error) {
    auto [connect_error, endpoint] = co_await asio::async_connect(attempt->socket, endpoints, use_tuple);
    connected = !connect_error;
  }
  attempt->deadline.cancel();
  boost::system::error_code ignored;
  attempt->socket.close(ignored);
  attempt->verdict.try_send(boost::system::error_code{}, connected);
}

}  // namespace

asio::awaitable<PlaceTime> place_connect_time(std::string place, std::string host, std::uint16_t port,
                                              std::chrono::milliseconds limit) {
  auto executor = co_await asio::this_coro::executor;
  auto strand = asio::make_strand(executor);
  auto attempt = std::make_shared<Attempt>(strand);
  const auto start = std::chrono::steady_clock::now();
  attempt->deadline.expires_after(limit);
  attempt->deadline.async_wait([attempt](boost::system::error_code ec) {
    if (ec) return;
    attempt->resolver.cancel();
    boost::system::error_code ignored;
    attempt->socket.close(ignored);
    attempt->verdict.try_send(boost::system::error_code{}, false);
  });
  asio::co_spawn(strand, connect_once(attempt, std::move(host), port), asio::detached);
  auto [error, connected] = co_await attempt->verdict.async_receive(use_tuple);
  PlaceTime result;
  result.place = std::move(place);
  if (!error && connected) {
    auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    result.ms = static_cast<std::uint32_t>(elapsed.count());
  }
  co_return result;
}

asio::awaitable<std::optional<std::string>> time_places(std::shared_ptr<CoreManager> manager, const AppHandle& app,
                                                        std::vector<std::string> links) {
  const std::vector<PlaceServer> servers = places_to_time(links);
  auto executor = co_await asio::this_coro::executor;
  FinishOrder<PlaceTime> timings(executor, servers.size());
  for (const auto& server : servers) timings.spawn(app.runtime(), place_connect_time(server.place, server.host, server.port));
  std::vector<PlaceTime> times;
  while (auto time = co_await timings.next()) times.push_back(std::move(*time));
  if (auto line = place_times_line(times)) manager->log(app, *line);
  co_return fastest_place(times);
}

}  // namespace velmora

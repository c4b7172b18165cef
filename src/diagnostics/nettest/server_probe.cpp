#include "diagnostics/nettest/server_probe.hpp"

#include "diagnostics/nettest/net_io.hpp"

namespace velmora::nettest {
namespace asio = boost::asio;
using asio::ip::tcp;
using Clock = std::chrono::steady_clock;

boost::asio::awaitable<ServerProbeResult> server_direct_probe(runtime::Runtime& runtime,
                                                              std::shared_ptr<const platform::Resolver> resolver,
                                                              xray::ShareLink server, std::size_t server_index,
                                                              NetTestLimits limits) {
  ServerProbeResult result;
  result.server_index = server_index;
  const auto start = Clock::now();
  const auto left = [&] {
    const auto spent = std::chrono::duration_cast<milliseconds>(Clock::now() - start);
    return spent >= limits.server_probe ? milliseconds(0) : limits.server_probe - spent;
  };

  auto addresses = co_await resolve_within(runtime, resolver, server.host, limits.server_probe);
  if (!addresses) {
    result.probe = {Stage::NoTcp, FailKind::Refused};
    co_return result;
  }
  const std::vector<tcp::endpoint> target{tcp::endpoint(addresses->front(), server.port)};

  auto connected = co_await tcp_connect_within(target, left());
  if (!connected) {
    const FetchFailure& failure = connected.error();
    result.probe = {Stage::NoTcp, failure.timed_out ? FailKind::Timeout : socket_fail_kind(failure.cause)};
    co_return result;
  }

  const milliseconds https_limit = std::max(left(), limits.https_floor);
  auto answer = co_await https_get_head(target, server.sni, server.port, "/", https_limit);
  if (!answer) {
    result.probe = {Stage::NoTls, fail_kind_of(answer.error())};
    co_return result;
  }
  result.probe = {Stage::NoData, std::nullopt};
  co_return result;
}

}  // namespace velmora::nettest

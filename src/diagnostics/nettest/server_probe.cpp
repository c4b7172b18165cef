/*
 * Checks one server directly, without the core. It resolves the host, opens TCP to the first
 * address, then attempts an HTTPS GET there. It stops at the first failing step and records the
 * stage reached with the failure kind. The result carries the server's index so callers running
 * many probes at once can put it back in order.
 */
#include "diagnostics/nettest/server_probe.hpp"

#include <boost/asio/this_coro.hpp>

#include "diagnostics/nettest/net_io.hpp"

namespace velmora::nettest {
namespace asio = boost::asio;
using asio::ip::tcp;

boost::asio::awaitable<ServerProbeResult> server_direct_probe(runtime::Runtime& runtime, runtime::Timers& clock,
                                                              std::shared_ptr<const platform::Resolver> resolver,
                                                              xray::ShareLink server, std::size_t server_index,
                                                              NetTestLimits limits) {
  ServerProbeResult result;
  result.server_index = server_index;
  // One budget covers lookup and TCP together; the HTTPS step runs on whatever is left of it.
  Limit limit(clock, co_await asio::this_coro::executor, limits.server_probe);

  auto addresses = co_await resolve_within(runtime, resolver, server.host, limit);
  if (!addresses) {
    // A failed lookup is recorded as Refused at the TCP stage, since no connection could even be
    // tried.
    result.probe = {Stage::NoTcp, FailKind::Refused};
    co_return result;
  }
  // Only the first resolved address is used, for both TCP and HTTPS.
  const std::vector<tcp::endpoint> target{tcp::endpoint(addresses->front(), server.port)};

  auto connected = co_await tcp_connect_within(target, limit);
  if (!connected) {
    const FetchFailure& failure = connected.error();
    result.probe = {Stage::NoTcp, failure.timed_out ? FailKind::Timeout : socket_fail_kind(failure.cause)};
    co_return result;
  }

  // Raises the remaining time to the floor when less is left. For example, a budget of 5000 ms
  // with 4950 ms spent leaves 50 ms, which becomes 100 ms.
  limit.at_least(limits.https_floor);
  auto answer = co_await https_get_head(target, server.sni, server.port, "/", limit);
  if (!answer) {
    result.probe = {Stage::NoTls, fail_kind_of(answer.error())};
    co_return result;
  }
  // An HTTPS answer of any kind counts as passing TLS; NoData means data through the server was
  // not tested here.
  result.probe = {Stage::NoData, std::nullopt};
  co_return result;
}

}  // namespace velmora::nettest

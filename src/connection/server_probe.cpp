/*
 * Runs the connectivity check through a chosen HTTP client and turns its outcome into a
 * ProbeResult. A timeout, an error with no status and a non-2xx status each become a text for the
 * log. A 2xx answer stores the elapsed milliseconds as the manager's latency.
 */
#include "connection/server_probe.hpp"

#include <algorithm>
#include <chrono>
#include <limits>

#include "connection/core_manager.hpp"

namespace velmora {

boost::asio::awaitable<ProbeResult> probe_through_server(CoreManager& manager) {
  return probe_through_server(manager, manager.tunnel_client());
}

boost::asio::awaitable<ProbeResult> probe_through_server(CoreManager& manager, const net::HttpClient& client) {
  net::HttpRequest request;
  request.url = manager.endpoints().connectivity_url;
  request.timeout = manager.timings().probe_limit;
  // The clock starts before the send, so the stored latency spans the whole exchange.
  auto started = std::chrono::steady_clock::now();
  auto reply = co_await client.send(std::move(request));
  unsigned status = 0;
  if (reply) {
    status = reply->status;
  } else if (reply.error().kind == net::HttpErrorKind::Timeout) {
    co_return std::string("the server didn't respond in time");
  } else if (reply.error().status == 0) {
    co_return std::string("couldn't reach the internet through the server");
  } else {
    // The answer's head arrived and only its body failed: the status is what the check looks at.
    status = reply.error().status;
  }
  if (status < 200 || status > 299) co_return "the server answered " + std::to_string(status);
  auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
  // The count is clamped into the 32-bit range: a span of 5000000000 ms is stored as 4294967295.
  auto ms = std::min<std::int64_t>(elapsed.count(), std::numeric_limits<std::uint32_t>::max());
  manager.latency.set(static_cast<std::uint32_t>(std::max<std::int64_t>(ms, 0)));
  co_return ProbeResult{};
}

}  // namespace velmora

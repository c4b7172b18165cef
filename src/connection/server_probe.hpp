#pragma once
#include <boost/asio/awaitable.hpp>
#include <string>

#include "util/result.hpp"

namespace velmora {

class CoreManager;
namespace net {
class HttpClient;
}

// Success, or why the check failed, in the words the log and the start error use.
using ProbeResult = Result<void, std::string>;

// Checks that traffic crosses the server: a GET of the connectivity-check address through the tunnel
// client (the running core's app-in listener), with the probe time limit. A 2xx answer stores the
// round trip in the manager's latency. Failures: "the server didn't respond in time", "couldn't reach
// the internet through the server", "the server answered <status>".
boost::asio::awaitable<ProbeResult> probe_through_server(CoreManager& manager);
// The same check through `client`, a client with the tunnel client's options whose exchanges run on
// the executor it was made with (the health monitor's, on the idle thread).
boost::asio::awaitable<ProbeResult> probe_through_server(CoreManager& manager, const net::HttpClient& client);

}  // namespace velmora

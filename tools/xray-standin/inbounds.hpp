#pragma once
#include <string>

#include "dispatcher.hpp"
#include "live_connections.hpp"

namespace velmora::standin {

// The HTTP proxy inbound: CONNECT is answered "200 Connection established" once the outbound is open, then
// relayed; any other method in absolute form is sent upstream in origin form, one request per connection.
// A failed outbound gets "503 Service Unavailable".
awaitable<void> serve_http(tcp::socket client, std::string inbound_tag, Dispatcher& dispatcher, LiveConnections& live);

// The SOCKS5 inbound: no authentication, CONNECT to an IPv4, IPv6 or domain address. Other commands are
// answered "command not supported".
awaitable<void> serve_socks(tcp::socket client, std::string inbound_tag, Dispatcher& dispatcher, LiveConnections& live);

}  // namespace velmora::standin

#pragma once
#include <boost/asio/awaitable.hpp>
#include <string>
#include <vector>

#include "account/account_record.hpp"
#include "account/device_identity.hpp"
#include "account/panel_limits.hpp"
#include "net/http_client.hpp"
#include "util/result.hpp"

namespace velmora::account {

// The settings every client for the panel is built with: User-Agent "velmora/<version>", the limits
// (8 s to connect, 15 s for the whole request), https only, redirects never followed. Proxy, pinned
// address and server name are left for each caller to choose before building the client.
net::HttpClientOptions http_client_builder(PanelLimits limits = {});

// The device headers of the subscription request, in order; each only when its value is a valid
// header value (X-HWID only when the device has an id).
net::Headers device_headers(const DeviceInfo& device);

// One GET to the panel, its reply mapped as map_panel_reply does. The client must outlive the call.
boost::asio::awaitable<Result<std::string>> panel_get(const net::HttpClient& client, std::string address,
                                                      std::string accept, net::Headers extra);

// The subscription's share links (never empty), fetched with the device headers of `device`
// (device_info() when not given). The token is trimmed and checked before anything is sent.
boost::asio::awaitable<Result<std::vector<std::string>>> fetch_subscription(const net::HttpClient& client,
                                                                            std::string base, std::string token);
boost::asio::awaitable<Result<std::vector<std::string>>> fetch_subscription(const net::HttpClient& client,
                                                                            std::string base, std::string token,
                                                                            DeviceInfo device);

// The account record; a reply that is not a readable Account is Internal "unexpected panel response".
boost::asio::awaitable<Result<Account>> fetch_account(const net::HttpClient& client, std::string base,
                                                      std::string token);

}  // namespace velmora::account

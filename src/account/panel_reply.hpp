#pragma once
#include <cstddef>
#include <string>
#include <string_view>

#include "net/http_client.hpp"
#include "util/result.hpp"

namespace velmora::account {

// No panel reply body is held beyond this size; every body, error replies included, is read with it.
inline constexpr std::size_t max_panel_body = 1048576;

// What a panel request's outcome means: the body of a 2xx reply, or the error the callers act on
// (401/404 TokenNotFound, 403 DeviceLimit when its body says "Device limit" else TokenNotFound, any
// other status PanelHttp, no reply Network, an oversized body Internal "panel response too large").
// No error text carries the address or its path, which hold the token.
Result<std::string> map_panel_reply(Result<net::HttpResponse, net::HttpError> reply, std::string_view address);

}  // namespace velmora::account

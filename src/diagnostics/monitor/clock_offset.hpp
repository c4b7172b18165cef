#pragma once
#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>

#include "net/http_client.hpp"

namespace velmora {

// The server's clock minus `now`, in whole seconds, from the reply's "date" header (a positive value:
// the server is ahead). The date is read leniently: the zone is not read and the time is taken as
// UTC. None without a usable header or with a clock before 1970.
std::optional<std::int64_t> clock_offset_from_date(const net::HttpResponse& response,
                                                   std::chrono::system_clock::time_point now);
std::optional<std::int64_t> clock_offset_from_date(const net::HttpResponse& response);

}  // namespace velmora

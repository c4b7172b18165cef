#pragma once
#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>

#include "net/http_client.hpp"

namespace velmora {

// Seconds since 1970 of an HTTP date ("Tue, 15 Nov 1994 08:12:31 GMT"), read loosely: the weekday and
// the zone are not read, and no field is range-checked (a day 32 carries into the next month). None
// when the text is not of that shape or the result would not fit a signed 64-bit number.
std::optional<std::int64_t> http_date_seconds(std::string_view value);

// The server's clock minus `now`, in whole seconds, from the reply's "date" header (a positive value:
// the server is ahead). None without a usable header or with a clock before 1970.
std::optional<std::int64_t> clock_offset_from_date(const net::HttpResponse& response,
                                                   std::chrono::system_clock::time_point now);
std::optional<std::int64_t> clock_offset_from_date(const net::HttpResponse& response);

}  // namespace velmora

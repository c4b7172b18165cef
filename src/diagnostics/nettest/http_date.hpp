#pragma once
#include <cstdint>
#include <optional>
#include <string_view>

namespace velmora::nettest {

// Unix seconds of an HTTP date in its preferred form ("Sun, 06 Nov 1994 08:49:37 GMT": six parts
// split at white space, the month's English abbreviation, the zone exactly "GMT"). The numbers are
// taken as written, without range checks; none for another form or a value that overflows.
std::optional<std::int64_t> parse_http_date(std::string_view text);

// Whether a header value is fit to keep: only visible ASCII and tabs.
bool is_visible_header_text(std::string_view text);

}  // namespace velmora::nettest

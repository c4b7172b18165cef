#pragma once
#include <cstdint>
#include <optional>
#include <string_view>

// The one reader of HTTP "date" header values ("Sun, 06 Nov 1994 08:49:37 GMT"), shared by the
// network test and the debug monitor.
namespace velmora::net {

enum class HttpDateForm {
  // Exactly six parts split at white space, the sixth exactly "GMT", the time exactly three pieces.
  Preferred,
  // At least five parts: the zone (the sixth part and later) is not read, nor are time pieces after
  // the third, and the time is taken as UTC whatever the zone says.
  Lenient,
};

// Unix seconds of the date. In both forms the weekday is not read, the month is one of the English
// abbreviations (case counts), and day, year and the time's pieces are decimal numbers with an
// optional sign, each within a signed 64-bit number, taken as written without range checks (a day 32
// carries into the next month). None for another shape or a result that does not fit 64 bits.
std::optional<std::int64_t> read_http_date(std::string_view text, HttpDateForm form);

// Whether a header value is fit to read: only visible ASCII and tabs.
bool is_visible_header_text(std::string_view text);

}  // namespace velmora::net

/*
 * Reads the difference between a server's clock and this machine's from an HTTP reply's "date"
 * header; the overload without a time uses the system clock's now.
 */
#include "diagnostics/monitor/clock_offset.hpp"

#include <limits>

#include "net/http_date.hpp"

namespace velmora {
namespace {

using Wide = __int128;

bool fits_int64(Wide v) {
  return v >= std::numeric_limits<std::int64_t>::min() && v <= std::numeric_limits<std::int64_t>::max();
}

}  // namespace

std::optional<std::int64_t> clock_offset_from_date(const net::HttpResponse& response,
                                                   std::chrono::system_clock::time_point now) {
  const auto header = response.header("date");
  if (!header || !net::is_visible_header_text(*header)) return std::nullopt;
  const auto server = net::read_http_date(*header, net::HttpDateForm::Lenient);
  if (!server) return std::nullopt;
  const auto since_epoch = now.time_since_epoch();
  if (since_epoch < std::chrono::system_clock::duration::zero()) return std::nullopt;
  // Computed in 128 bits so that no int64 server time minus the local seconds can overflow; local
  // time is truncated to whole seconds, so a server at 1000 and now at 990.4 s gives 10.
  const Wide offset = Wide(*server) - std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count();
  if (!fits_int64(offset)) return std::nullopt;
  return static_cast<std::int64_t>(offset);
}

std::optional<std::int64_t> clock_offset_from_date(const net::HttpResponse& response) {
  return clock_offset_from_date(response, std::chrono::system_clock::now());
}

}  // namespace velmora

#pragma once
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

#include "util/endpoints.hpp"

namespace velmora {

// Far above any report the client writes (a network report is a few kilobytes, a support report
// with the whole log a few hundred); a longer text is neither sent nor queued.
inline constexpr std::size_t kMaxReportBytes = std::size_t{1} << 20;

// Where reports go and how long one upload may take.
struct ReportTarget {
  std::string api_origin;  // https origin; the report is posted to <origin>/api/report
  std::string ca_file;     // certificates to trust; empty: the system store
  std::chrono::milliseconds timeout{10000};

  static ReportTarget of(const Endpoints& endpoints) { return {endpoints.api_origin, endpoints.ca_file}; }
};

enum class ReportOutcome {
  Accepted,  // 202: the service took it
  Refused,   // 400 or 413: the service will never take it; not to be sent again
  Keep,      // any other status (a redirect included): send it again later
  Stop,      // no answer at all: send it again later, and nothing else now
};

// Posts the text as it is, with its own client: no proxy, no User-Agent, no redirect followed.
// `sent_later` marks a report that comes from the queue.
boost::asio::awaitable<ReportOutcome> post_report(ReportTarget target, std::string text, bool sent_later);

}  // namespace velmora

#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "diagnostics/nettest/report_filter.hpp"
#include "diagnostics/nettest/results.hpp"

namespace velmora::nettest {

inline constexpr std::size_t kReportLimit = 12288;
inline constexpr std::size_t kTitleLimit = 240;

// "<name>: reachable (<ms> ms)" or "<name>: not reachable, <kind or failed> (<ms> ms)", with a line feed.
std::string check_line(const SiteCheck& check);

// "YYYY-MM-DDTHH:MM:SS.mmmZ" of a Unix time in milliseconds.
std::string utc_stamp(std::uint64_t at_ms);

// The report of one test: title and facts, the checks, this computer, one block per route with its
// core lines, the core's other lines, and the facts again as one JSON line. Everything taken from the
// test passes through `filter`; the whole stays within the report limit by dropping core lines.
std::string build_network_report(const NetTestResult& result, const ReportFacts& facts, const ReportFilter& filter);

}  // namespace velmora::nettest

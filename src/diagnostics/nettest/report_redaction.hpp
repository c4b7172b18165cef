#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "diagnostics/nettest/report_filter.hpp"
#include "util/endpoints.hpp"

namespace velmora::nettest {

// The filter of the network report, built from the test account rather than the stored one: its
// token, its key and the Hysteria passwords of its links are hidden, its servers' addresses and names
// kept.
ReportFilter network_report_filter(const Endpoints& endpoints, std::string_view token,
                                   const std::vector<std::string>& links);

}  // namespace velmora::nettest

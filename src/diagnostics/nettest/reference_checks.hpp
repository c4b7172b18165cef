#pragma once
#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "diagnostics/nettest/results.hpp"
#include "diagnostics/nettest/test_setup.hpp"

namespace velmora::runtime {
class Runtime;
}

namespace velmora::nettest {

inline constexpr const char* kPort80CheckName = "our server port 80";

// One reference fetch: the check, and the answer's date with the local time it arrived at.
struct ReferenceAnswer {
  SiteCheck check;
  std::optional<std::string> date;
  std::int64_t seen_at_s = 0;
};

// GET of the site's URL with no proxy and no certificate check; any answer is a pass.
boost::asio::awaitable<ReferenceAnswer> fetch_reference_site(runtime::Runtime& runtime, const NetTestSetup& setup,
                                                             ReferenceSite site);
// The same, once more after a pause when the first attempt failed; the second attempt stands.
boost::asio::awaitable<ReferenceAnswer> probe_reference_site(runtime::Runtime& runtime, const NetTestSetup& setup,
                                                             ReferenceSite site);
// A TCP connection to "<host>:<port>" (resolved, each address in turn). A refusal passes too: the
// host answered.
boost::asio::awaitable<SiteCheck> tcp_check(runtime::Runtime& runtime, const NetTestSetup& setup, std::string name,
                                            std::string host, std::uint16_t port);

struct ReferenceChecks {
  std::vector<SiteCheck> checks;
  std::optional<std::int64_t> clock_offset_s;
};

// The reference sites and, when there is a host, port 80 of our server, all at once. With no host the
// port-80 check did not run and is left out. The clock offset comes from the first site answer whose
// date parses: its time minus the local time it arrived at.
boost::asio::awaitable<ReferenceChecks> run_reference_checks(runtime::Runtime& runtime, const NetTestSetup& setup,
                                                             std::string port_80_host);

}  // namespace velmora::nettest

#pragma once
#include <boost/asio/awaitable.hpp>
#include <string>
#include <string_view>

#include "diagnostics/nettest/results.hpp"
#include "diagnostics/nettest/test_setup.hpp"

namespace velmora::runtime {
class Runtime;
}

namespace velmora::nettest {

// The state in a probe answer's body: an object whose "state" is "ok", "busy" or "off" exactly
// (strict JSON, a single-string array accepted too); Unknown for anything else.
ProbeState probe_state_of(std::string_view body);

// GET <api origin>/api/probe with no proxy and no credentials, the certificate checked against
// `ca_file` (empty: the system's); Unknown when no 2xx answer comes within the limit.
boost::asio::awaitable<ProbeState> probe_service(runtime::Runtime& runtime, const NetTestSetup& setup,
                                                 std::string api_origin, std::string ca_file);

}  // namespace velmora::nettest

#pragma once
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <optional>
#include <string>
#include <vector>

#include "diagnostics/nettest/test_setup.hpp"

namespace velmora::runtime {
class Runtime;
}

namespace velmora::nettest {

struct Survey {
  std::string link = "unknown";
  bool ipv6 = false;
  std::string proxy = "off";
  std::vector<std::string> other_vpns;
};

// One IPv6 connection to the target, the adapter scan (on the blocking pool, waited for within its
// limit), the system proxy (compared with `client_address`, the client's HTTP inbound) and the other
// VPN adapters that are up, one after the other.
boost::asio::awaitable<Survey> survey_environment(runtime::Runtime& runtime, const NetTestSetup& setup,
                                                  std::string client_address);

// "[address]:port" as an endpoint; none when it is not of that form.
std::optional<boost::asio::ip::tcp::endpoint> bracketed_endpoint(const std::string& text);

}  // namespace velmora::nettest

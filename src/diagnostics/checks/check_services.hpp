#pragma once
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "diagnostics/nettest/system_proxy_reading.hpp"
#include "platform/resolver.hpp"

namespace velmora {

namespace runtime {
class Runtime;
}

inline constexpr std::chrono::milliseconds kLookupLimit{6000};

// What the checks ask of the system besides the connection. The system's own by default; tests put
// theirs here so that no name lookup leaves the machine.
struct CheckServices {
  std::shared_ptr<const platform::Resolver> resolver;
  // The system proxy settings; none when they cannot be read.
  std::function<std::optional<nettest::ProxyReading>()> read_proxy;
  // The adapters that are up (the client's own left out), one "name | description" per line; none
  // when they cannot be listed.
  std::function<std::optional<std::string>()> adapters;
};

CheckServices system_check_services();

// Whether the resolver gives an address for the host within `limit`. The lookup blocks a thread of
// the blocking pool; one that hangs past the limit is left behind rather than waited for.
boost::asio::awaitable<bool> resolves_within(runtime::Runtime& runtime,
                                             std::shared_ptr<const platform::Resolver> resolver, std::string host,
                                             std::chrono::milliseconds limit);

}  // namespace velmora

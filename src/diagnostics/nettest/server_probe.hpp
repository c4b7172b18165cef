#pragma once
#include <boost/asio/awaitable.hpp>
#include <cstddef>
#include <memory>

#include "diagnostics/nettest/test_setup.hpp"
#include "diagnostics/nettest/verdict.hpp"
#include "xray/share_link.hpp"

namespace velmora::runtime {
class Runtime;
}

namespace velmora::nettest {

struct ServerProbeResult {
  std::size_t server_index = 0;
  DirectProbe probe;
};

// Can this network open TCP to the server's port, and does the server answer HTTPS there? Looks the
// host up (through `resolver`), connects to the first address, then sends "GET /" over TLS to that
// same address presenting the link's server name, the certificate taken as presented. Lookup and TCP
// share the server-probe budget, counted on `clock`; the HTTPS step gets what is left, never less than
// the floor. Every server is probed so, Hysteria ones included, on its own host and port.
boost::asio::awaitable<ServerProbeResult> server_direct_probe(runtime::Runtime& runtime, runtime::Timers& clock,
                                                              std::shared_ptr<const platform::Resolver> resolver,
                                                              xray::ShareLink server, std::size_t server_index,
                                                              NetTestLimits limits);

}  // namespace velmora::nettest

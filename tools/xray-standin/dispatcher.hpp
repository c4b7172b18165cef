#pragma once
#include <cstdint>
#include <string>

#include "config.hpp"
#include "dialer.hpp"
#include "live_connections.hpp"
#include "observatory.hpp"
#include "relay.hpp"
#include "router.hpp"
#include "stats.hpp"

namespace velmora::standin {

// An outbound stream opened for one client connection, with the counters of the outbound that carries it.
struct Outlet {
  Tunnel tunnel;
  Counters counters;
};

// Takes a client connection's destination through routing, the balancer and the chosen outbound.
class Dispatcher {
 public:
  Dispatcher(const Config& config, const Dialer& dialer, const Observatory& observatory, Stats& stats,
             const LiveConnections& live)
      : config_(config), router_(config), dialer_(dialer), observatory_(observatory), stats_(stats), live_(live) {}

  awaitable<Result<Outlet, std::string>> open(std::uint64_t conn_id, const std::string& inbound_tag,
                                              const Destination& destination);

 private:
  std::string balanced(const BalancerConfig& balancer, std::uint64_t conn_id) const;

  const Config& config_;
  Router router_;
  const Dialer& dialer_;
  const Observatory& observatory_;
  Stats& stats_;
  const LiveConnections& live_;
};

}  // namespace velmora::standin

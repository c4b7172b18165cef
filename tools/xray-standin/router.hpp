#pragma once
#include <cstdint>
#include <string>

#include "config.hpp"
#include "endpoint.hpp"

namespace velmora::standin {

// The target of the first rule that matches; both empty when none does (the first outbound then serves).
struct RouteTarget {
  std::string outbound_tag;
  std::string balancer_tag;
};

// Tries the routing rules in order. A rule matches when every matcher it has matches: "inboundTag",
// "domain" (never for an IP destination), "ip" (an IP destination; with IPIfNonMatch also a name that
// resolves, which here is only localhost), "network" (TCP), "port". "process" and the other matchers the
// stand-in cannot apply never match.
class Router {
 public:
  explicit Router(const Config& config) : config_(config) {}

  RouteTarget route(const std::string& inbound_tag, const Destination& destination, std::uint64_t conn_id) const;

 private:
  const Config& config_;
};

}  // namespace velmora::standin

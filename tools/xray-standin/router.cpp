/*
 * Picks the outbound or balancer tag for a connection by walking the configured rules in order and
 * taking the first whose every set matcher agrees. A first pass uses the host as a literal address
 * when it is one. If nothing matches, the host is a name and IPIfNonMatch is on, a second pass
 * asks for the name's address again and retries every rule with it.
 */
#include "router.hpp"

#include <algorithm>

#include "log.hpp"

namespace velmora::standin {
namespace {

using Address = std::optional<boost::asio::ip::address>;

bool rule_matches(const RuleConfig& rule, const std::string& inbound_tag, const Destination& destination,
                  bool host_is_ip, const Address& address) {
  if (rule.never_matches) return false;
  if (!rule.inbound_tags.empty() &&
      std::find(rule.inbound_tags.begin(), rule.inbound_tags.end(), inbound_tag) == rule.inbound_tags.end()) {
    return false;
  }
  // A domain matcher rejects every IP-literal host, even one that would match as text.
  if (rule.domains && (host_is_ip || !rule.domains->matches(destination.host))) return false;
  if (rule.ips && (!address || std::none_of(rule.ips->begin(), rule.ips->end(),
                                            [&](const Cidr& block) { return block.contains(*address); }))) {
    return false;
  }
  // An unset network matches anything; a network without TCP makes the rule fail.
  if (rule.network_has_tcp && !*rule.network_has_tcp) return false;
  if (rule.ports && !rule.ports->contains(destination.port)) return false;
  return true;
}

}  // namespace

RouteTarget Router::route(const std::string& inbound_tag, const Destination& destination, std::uint64_t conn_id) const {
  Address literal;
  // localhost stays a name in the first pass, so domain rules can match it and ip rules cannot
  // until the second pass.
  if (destination.host != "localhost") literal = address_without_lookup(destination.host);
  bool host_is_ip = literal.has_value();

  auto first_match = [&](const Address& address) -> const RuleConfig* {
    for (const auto& rule : config_.rules) {
      if (rule.never_matches) {
        log_conn(Level::Debug, conn_id,
                 "app/router: skipped a rule with a process matcher (not applied by the stand-in)");
      }
      if (rule_matches(rule, inbound_tag, destination, host_is_ip, address)) return &rule;
    }
    return nullptr;
  };
  const RuleConfig* rule = first_match(literal);
  // Only names reach this pass, since an IP host already had its address in the first.
  if (!rule && !host_is_ip && config_.ip_if_non_match) {
    if (auto resolved = address_without_lookup(destination.host)) rule = first_match(resolved);
  }
  if (!rule) return {};
  return {rule->outbound_tag, rule->balancer_tag};
}

}  // namespace velmora::standin

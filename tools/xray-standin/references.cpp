/*
 * Checks the links between parts of a parsed Config and returns the first refusal message, or
 * nothing when every link holds. Duplicate tags are checked first, then each rule's references in
 * order, then each outbound's dialerProxy chain.
 */
#include "references.hpp"

#include <set>

namespace velmora::standin {
namespace {

template <class List>
std::optional<std::string> duplicate_tag(const List& items, const char* what) {
  std::set<std::string> seen;
  for (const auto& item : items) {
    // Empty tags are skipped, so any number of untagged items pass.
    if (!item.tag.empty() && !seen.insert(item.tag).second)
      return std::string("duplicate ") + what + " tag: " + item.tag;
  }
  return std::nullopt;
}

std::optional<std::string> dialer_refusal(const Config& config, const OutboundConfig& start) {
  std::set<std::string> visited{start.tag};
  const OutboundConfig* current = &start;
  // Follows the chain one hop at a time, and visited stops the walk at the first tag seen twice.
  // Example: a→b→a is refused when checking a.
  while (!current->dialer_proxy.empty()) {
    const OutboundConfig* next = config.find_outbound(current->dialer_proxy);
    if (!next) return "outbound " + current->tag + ": unknown dialerProxy: " + current->dialer_proxy;
    if (!visited.insert(next->tag).second) return "outbound " + start.tag + ": dialerProxy leads back to itself";
    current = next;
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> reference_refusal(const Config& config) {
  if (auto refusal = duplicate_tag(config.inbounds, "inbound")) return refusal;
  if (auto refusal = duplicate_tag(config.outbounds, "outbound")) return refusal;
  if (auto refusal = duplicate_tag(config.balancers, "balancer")) return refusal;

  std::set<std::string> inbound_tags;
  for (const auto& inbound : config.inbounds) inbound_tags.insert(inbound.tag);
  // The DNS tag counts as an inbound tag that rules may name.
  if (!config.dns_tag.empty()) inbound_tags.insert(config.dns_tag);

  for (const auto& rule : config.rules) {
    for (const auto& tag : rule.inbound_tags) {
      if (!inbound_tags.count(tag)) return "routing rule: unknown inboundTag: " + tag;
    }
    if (!rule.outbound_tag.empty() && !config.find_outbound(rule.outbound_tag)) {
      return "routing rule: unknown outboundTag: " + rule.outbound_tag;
    }
    // A rule that has an outboundTag never has its balancerTag checked.
    if (rule.outbound_tag.empty() && !config.find_balancer(rule.balancer_tag)) {
      return "routing rule: unknown balancerTag: " + rule.balancer_tag;
    }
  }
  for (const auto& outbound : config.outbounds) {
    if (auto refusal = dialer_refusal(config, outbound)) return refusal;
  }
  return std::nullopt;
}

}  // namespace velmora::standin

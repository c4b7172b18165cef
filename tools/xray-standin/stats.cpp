/*
 * Hands out per-tag counter pointers into a map that relays update, and serializes that map for
 * debug output; std::map entries stay in place as tags are added, so pointers held by running
 * relays remain valid.
 */
#include "stats.hpp"

namespace velmora::standin {

Counters Stats::counters_for(const std::string& outbound_tag) {
  if (!uplink_ && !downlink_) return {};
  // An uncounted direction still gets its field, which stays 0 in the output.
  Pair& pair = outbound_[outbound_tag];
  return {uplink_ ? &pair.uplink : nullptr, downlink_ ? &pair.downlink : nullptr};
}

nlohmann::json Stats::to_json() const {
  if (!uplink_ && !downlink_) return nlohmann::json::object();
  auto outbound = nlohmann::json::object();
  for (const auto& [tag, pair] : outbound_) outbound[tag] = {{"uplink", pair.uplink}, {"downlink", pair.downlink}};
  return {{"inbound", nlohmann::json::object()}, {"outbound", outbound}, {"user", nlohmann::json::object()}};
}

}  // namespace velmora::standin

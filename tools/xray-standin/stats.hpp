#pragma once
#include <map>
#include <nlohmann/json.hpp>
#include <string>

#include "relay.hpp"

namespace velmora::standin {

// Per-outbound byte counters, kept when the configuration asks for statistics.
class Stats {
 public:
  Stats(bool count_uplink, bool count_downlink) : uplink_(count_uplink), downlink_(count_downlink) {}

  // The counters of one outbound tag (created at 0 on first use); null for a direction not counted.
  Counters counters_for(const std::string& outbound_tag);
  // The "stats" member of /debug/vars: {} when nothing is counted.
  nlohmann::json to_json() const;

 private:
  struct Pair {
    std::uint64_t uplink = 0;
    std::uint64_t downlink = 0;
  };
  bool uplink_;
  bool downlink_;
  std::map<std::string, Pair> outbound_;
};

}  // namespace velmora::standin

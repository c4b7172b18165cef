#pragma once
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <utility>
#include <vector>

namespace velmora::standin {

// The "port" matcher of a routing rule: 53, "53", "1000-2000" or "53,443,1000-2000".
struct PortList {
  std::vector<std::pair<std::uint16_t, std::uint16_t>> ranges;

  bool contains(std::uint16_t port) const;
};

std::optional<PortList> parse_port_list(const nlohmann::json& value);

}  // namespace velmora::standin

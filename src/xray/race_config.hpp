#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "util/strict_json.hpp"
#include "xray/share_link.hpp"

// One Xray instance that carries many routes side by side: route n is entered through its own HTTP
// inbound "race-in-n" on its own local port and leaves through its own outbound "race-n".
namespace velmora::xray {

struct RaceRoute {
  ShareLink link;
  bool split_hello = false;  // dial through "split-hello" (VLESS links only)
};

// Pairs routes and ports in order; routes or ports beyond the shorter list are left out.
json build_race_config(const std::vector<RaceRoute>& routes, const std::vector<std::uint16_t>& ports);

}  // namespace velmora::xray

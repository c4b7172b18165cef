#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "settings/prefs.hpp"
#include "xray/share_link.hpp"

namespace velmora::xray {

// How the links of one route are used together.
enum class PairKind : std::uint8_t {
  Single,  // one link, or several behind the Speed balancer
  Hybrid,  // two links used together
  Chain,   // the first link as the hop, the second as the exit
};

// The pair kind a stored way in stands for: hybrid and chain routes use two links together.
PairKind pair_kind_of(RouteVia via);

// What a running connection goes through, condensed for the web UI.
struct RouteSummary {
  std::optional<std::string> server;
  std::optional<std::string> disguise;
  std::optional<std::string> exit;
  // "reality443", "xhttp8443", "cdn", "hysteria", "stealthHy", "hybrid" or "chain".
  std::optional<std::string> kind;
  bool via_cdn = false;
  bool fastest = false;
  bool operator==(const RouteSummary&) const = default;
};

// The place name of a link: its remark (else its host) cut before the first " (" and trimmed.
std::string route_label(const ShareLink& link);

// The kind of a link and its port, e.g. "Vision, port 443".
std::string route_kind_label(const ShareLink& link);

RouteSummary route_summary(const std::vector<ShareLink>& links, PairKind pair);

}  // namespace velmora::xray

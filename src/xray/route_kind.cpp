/*
 * Classifies share links for display. kind_text and route_kind_label give human labels.
 * single_kind and route_summary condense a route into the kind codes and fields the web UI shows,
 * judged from each link's security, transport and port.
 */
#include "xray/route_kind.hpp"

#include <algorithm>

#include "util/unicode_text.hpp"

namespace velmora::xray {
namespace {

const char* kind_text(const ShareLink& link) {
  // TLS is checked first, so a TLS link over XHTTP reads "XHTTP via CDN". Without TLS, a Reality
  // or plain link is named by transport, then by flow.
  if (link.is_tls()) return "XHTTP via CDN";
  if (const auto* hysteria = std::get_if<HysteriaSecurity>(&link.security)) {
    return hysteria->obfs_password ? "Hysteria (scrambled)" : "Hysteria";
  }
  if (std::holds_alternative<XhttpTransport>(link.transport)) return "XHTTP";
  return link.flow ? "Vision" : "TCP";
}

bool is_scrambled(const ShareLink& link) {
  const auto* hysteria = std::get_if<HysteriaSecurity>(&link.security);
  return hysteria && hysteria->obfs_password.has_value();
}

// Any number of Hysteria links sharing one scramble state gives "hysteria" or "stealthHy";
// otherwise only a single link is classified. Reality on a port other than 443 or 8443 gives
// nothing.
std::optional<std::string> single_kind(const std::vector<ShareLink>& links) {
  if (links.empty()) return std::nullopt;
  const bool first_scrambled = is_scrambled(links.front());
  const bool same_hysteria = std::all_of(links.begin(), links.end(), [&](const ShareLink& link) {
    return link.is_hysteria() && is_scrambled(link) == first_scrambled;
  });
  if (same_hysteria) return first_scrambled ? "stealthHy" : "hysteria";
  if (links.size() != 1) return std::nullopt;
  const ShareLink& link = links.front();
  if (link.is_tls()) return "cdn";
  if (link.is_reality() && link.port == 443) return "reality443";
  if (link.is_reality() && link.port == 8443) return "xhttp8443";
  return std::nullopt;
}

}  // namespace

PairKind pair_kind_of(RouteVia via) {
  if (via == RouteVia::Hybrid) return PairKind::Hybrid;
  if (via == RouteVia::Chain) return PairKind::Chain;
  return PairKind::Single;
}

std::string route_label(const ShareLink& link) {
  std::string_view label = link.remark ? *link.remark : link.host;
  // "Berlin (fast)" becomes "Berlin"; without " (" the whole text is kept.
  label = label.substr(0, label.find(" ("));
  return std::string(trim_unicode_space(label));
}

std::string route_kind_label(const ShareLink& link) {
  return std::string(kind_text(link)) + ", port " + std::to_string(link.port);
}

RouteSummary route_summary(const std::vector<ShareLink>& links, PairKind pair) {
  RouteSummary summary;
  // Hybrid and chain take the server and disguise from the first link and the exit label from the
  // second; via_cdn and fastest stay false.
  if (pair == PairKind::Hybrid || pair == PairKind::Chain) {
    summary.kind = pair == PairKind::Hybrid ? "hybrid" : "chain";
    if (!links.empty()) {
      summary.server = links[0].host;
      summary.disguise = links[0].sni;
    }
    if (pair == PairKind::Chain && links.size() >= 2) summary.exit = route_label(links[1]);
    return summary;
  }
  summary.kind = single_kind(links);
  summary.via_cdn =
      !links.empty() && std::all_of(links.begin(), links.end(), [](const ShareLink& l) { return l.is_tls(); });
  // The server shown is the host of the first non-TLS link, so a CDN host is never given as the
  // server.
  const auto entry = std::find_if(links.begin(), links.end(), [](const ShareLink& l) { return !l.is_tls(); });
  if (entry != links.end()) summary.server = entry->host;
  if (links.size() == 1) summary.disguise = links[0].sni;
  summary.fastest = links.size() >= 2;
  return summary;
}

}  // namespace velmora::xray

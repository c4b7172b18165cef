#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "settings/prefs.hpp"
#include "xray/share_link.hpp"

// Which share links a connect tries, and in what order: the place and way-in filters, the two-server
// pairs, the place timing's verdict and the order of the routes tried one at a time. Pure; the links
// are read once, before any of this (`xray::parse_share_links`).
namespace velmora {

using Links = std::vector<xray::ShareLink>;

// One route to try alone: a share link, dialled through the split-hello fragmenter or not.
struct RouteCandidate {
  xray::ShareLink link;
  bool split_hello = false;
  bool operator==(const RouteCandidate&) const = default;
};

// The two links of a two-server route: a Reality link, then a Hysteria link.
struct LinkPair {
  xray::ShareLink reality;
  xray::ShareLink hysteria;
  bool operator==(const LinkPair&) const = default;
};

// A place's TCP connect time; none when its server did not answer in time.
struct PlaceTime {
  std::string place;
  std::optional<std::uint32_t> ms;
  bool operator==(const PlaceTime&) const = default;
};

// The server a place is timed against: the first Reality link of each place, in link order.
struct PlaceServer {
  std::string place;
  std::string host;
  std::uint16_t port = 0;
  bool operator==(const PlaceServer&) const = default;
};

// With no place every link is kept; with a place, the links whose place is exactly it.
Links links_at_place(const Links& links, const std::optional<std::string>& place);

// The automatic way in's preference: Reality 0, plain Hysteria 1, CDN 2; scrambled Hysteria has none
// (it is used only when its way in is chosen).
std::optional<int> kind_rank(const xray::ShareLink& link);

// The links of the way in, in stored order (Auto: stably by rank); empty when there is none.
Links links_for_route_via(Links links, RouteVia via);

// The first Reality link on port 443 and the first plain Hysteria link of the place, or none. With no
// place, each link's place in turn until one gives a pair.
std::optional<LinkPair> hybrid_pair(const Links& links, const std::optional<std::string>& place);
// The first Reality link on port 443 and the first scrambled Hysteria link of another place.
std::optional<LinkPair> chain_pair(const Links& links);

std::vector<PlaceServer> places_to_time(const Links& links);
// The log line of a timing ("location times: ..."); none with fewer than two results.
std::optional<std::string> place_times_line(const std::vector<PlaceTime>& times);
// The place with the smallest time (the earlier result on a tie); none with fewer than two results or
// no time at all.
std::optional<std::string> fastest_place(const std::vector<PlaceTime>& times);

// What Speed mode puts behind its balancer: the links at the fastest place when no place is chosen
// (all links when none is there), else all links.
Links narrow_to_place(const Links& links, const std::optional<std::string>& chosen,
                      const std::optional<std::string>& fastest);

// The name a route keeps across runs ("host:port", "hy:host:port", "+split" for split hello).
std::string candidate_label(const xray::ShareLink& link, bool split_hello);

// Every link plainly, then every non-Hysteria link with split hello, the preferred place first; the
// route that worked last time (or its equivalent at today's fastest place) moved to the front.
std::vector<RouteCandidate> order_routes(const Links& links, const std::optional<std::string>& last_route,
                                         const std::optional<std::string>& chosen,
                                         const std::optional<std::string>& fastest);

}  // namespace velmora

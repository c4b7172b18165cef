#include "connection/route_candidates.hpp"

#include <algorithm>

#include "xray/route_kind.hpp"
#include "xray/share_link.hpp"

namespace velmora {
namespace {

struct Parsed {
  const std::string* text;
  xray::ShareLink link;
};

std::vector<Parsed> parse_all(const std::vector<std::string>& links) {
  std::vector<Parsed> out;
  for (const auto& text : links) {
    if (auto link = xray::parse_share_link(text)) out.push_back({&text, std::move(*link)});
  }
  return out;
}

bool is_plain_hysteria(const xray::ShareLink& link) {
  const auto* h = std::get_if<xray::HysteriaSecurity>(&link.security);
  return h && !h->obfs_password;
}

bool is_scrambled_hysteria(const xray::ShareLink& link) {
  const auto* h = std::get_if<xray::HysteriaSecurity>(&link.security);
  return h && h->obfs_password;
}

enum class LinkKind { Reality, Tls, Hysteria, ScrambledHysteria };

LinkKind kind_of(const xray::ShareLink& link) {
  if (link.is_reality()) return LinkKind::Reality;
  if (link.is_tls()) return LinkKind::Tls;
  return is_scrambled_hysteria(link) ? LinkKind::ScrambledHysteria : LinkKind::Hysteria;
}

const std::string& remark_or_host(const xray::ShareLink& link) { return link.remark ? *link.remark : link.host; }

std::optional<LinkPair> hybrid_pair_at(const std::vector<Parsed>& parsed, const std::string& place) {
  auto reality = std::find_if(parsed.begin(), parsed.end(), [&](const Parsed& p) {
    return p.link.is_reality() && p.link.port == 443 && xray::route_label(p.link) == place;
  });
  if (reality == parsed.end()) return std::nullopt;
  auto hysteria = std::find_if(parsed.begin(), parsed.end(), [&](const Parsed& p) {
    return is_plain_hysteria(p.link) && xray::route_label(p.link) == place;
  });
  if (hysteria == parsed.end()) return std::nullopt;
  return LinkPair{*reality->text, *hysteria->text};
}

std::vector<std::string> texts(const std::optional<LinkPair>& pair) {
  if (!pair) return {};
  return {pair->reality, pair->hysteria};
}

}  // namespace

std::vector<std::string> links_at_place(const std::vector<std::string>& links, const std::optional<std::string>& place) {
  if (!place) return links;
  std::vector<std::string> out;
  for (const auto& p : parse_all(links)) {
    if (xray::route_label(p.link) == *place) out.push_back(*p.text);
  }
  return out;
}

std::optional<int> kind_rank(std::string_view text) {
  auto link = xray::parse_share_link(text);
  if (!link) return std::nullopt;
  switch (kind_of(*link)) {
    case LinkKind::Reality: return 0;
    case LinkKind::Hysteria: return 1;
    case LinkKind::Tls: return 2;
    case LinkKind::ScrambledHysteria: return std::nullopt;
  }
  return std::nullopt;
}

std::vector<std::string> links_for_route_via(std::vector<std::string> links, RouteVia via) {
  if (via == RouteVia::Hybrid) return texts(hybrid_pair(links, std::nullopt));
  if (via == RouteVia::Chain) return texts(chain_pair(links));
  if (via == RouteVia::Auto) {
    std::vector<std::pair<int, std::string>> ranked;
    for (auto& text : links) {
      if (auto rank = kind_rank(text)) ranked.emplace_back(*rank, std::move(text));
    }
    std::stable_sort(ranked.begin(), ranked.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<std::string> out;
    for (auto& [rank, text] : ranked) out.push_back(std::move(text));
    return out;
  }
  const LinkKind wanted = via == RouteVia::Direct     ? LinkKind::Reality
                          : via == RouteVia::Cdn      ? LinkKind::Tls
                          : via == RouteVia::Hysteria ? LinkKind::Hysteria
                                                      : LinkKind::ScrambledHysteria;
  std::vector<std::string> out;
  for (const auto& p : parse_all(links)) {
    if (kind_of(p.link) == wanted) out.push_back(*p.text);
  }
  return out;
}

std::optional<LinkPair> hybrid_pair(const std::vector<std::string>& links, const std::optional<std::string>& place) {
  const auto parsed = parse_all(links);
  if (place) return hybrid_pair_at(parsed, *place);
  for (const auto& p : parsed) {
    if (auto pair = hybrid_pair_at(parsed, xray::route_label(p.link))) return pair;
  }
  return std::nullopt;
}

std::optional<LinkPair> chain_pair(const std::vector<std::string>& links) {
  const auto parsed = parse_all(links);
  auto reality = std::find_if(parsed.begin(), parsed.end(),
                              [](const Parsed& p) { return p.link.is_reality() && p.link.port == 443; });
  if (reality == parsed.end()) return std::nullopt;
  const std::string entry_place = xray::route_label(reality->link);
  auto exit = std::find_if(parsed.begin(), parsed.end(), [&](const Parsed& p) {
    return is_scrambled_hysteria(p.link) && xray::route_label(p.link) != entry_place;
  });
  if (exit == parsed.end()) return std::nullopt;
  return LinkPair{*reality->text, *exit->text};
}

std::vector<PlaceServer> places_to_time(const std::vector<std::string>& links) {
  std::vector<PlaceServer> out;
  for (const auto& p : parse_all(links)) {
    if (!p.link.is_reality()) continue;
    std::string place = xray::route_label(p.link);
    if (std::any_of(out.begin(), out.end(), [&](const PlaceServer& s) { return s.place == place; })) continue;
    out.push_back({std::move(place), p.link.host, p.link.port});
  }
  return out;
}

std::optional<std::string> place_times_line(const std::vector<PlaceTime>& times) {
  if (times.size() < 2) return std::nullopt;
  std::string line = "location times: ";
  for (std::size_t i = 0; i < times.size(); ++i) {
    if (i > 0) line += ", ";
    line += times[i].place;
    line += times[i].ms ? " " + std::to_string(*times[i].ms) + " ms" : std::string(" no answer");
  }
  return line;
}

std::optional<std::string> fastest_place(const std::vector<PlaceTime>& times) {
  if (times.size() < 2) return std::nullopt;
  const PlaceTime* best = nullptr;
  for (const auto& t : times) {
    if (t.ms && (!best || *t.ms < *best->ms)) best = &t;
  }
  if (!best) return std::nullopt;
  return best->place;
}

std::vector<std::string> narrow_to_place(const std::vector<std::string>& links, const std::optional<std::string>& chosen,
                                         const std::optional<std::string>& fastest) {
  if (chosen || !fastest) return links;
  auto at_fastest = links_at_place(links, fastest);
  return at_fastest.empty() ? links : at_fastest;
}

std::optional<std::string> candidate_label(std::string_view text, bool split_hello) {
  auto link = xray::parse_share_link(text);
  if (!link) return std::nullopt;
  std::string label = (link->is_hysteria() ? "hy:" : "") + link->host + ":" + std::to_string(link->port);
  if (split_hello) label += "+split";
  return label;
}

std::vector<RouteCandidate> order_routes(const std::vector<std::string>& links,
                                         const std::optional<std::string>& last_route,
                                         const std::optional<std::string>& chosen,
                                         const std::optional<std::string>& fastest) {
  std::vector<std::string> ordered = links;
  const std::optional<std::string>& preferred = chosen ? chosen : fastest;
  if (preferred) {
    std::stable_sort(ordered.begin(), ordered.end(), [&](const std::string& a, const std::string& b) {
      return xray::link_preference_order(*preferred, a, b);
    });
  }

  std::vector<RouteCandidate> candidates;
  for (const auto& text : ordered) candidates.push_back({text, false});
  for (const auto& text : ordered) {
    auto link = xray::parse_share_link(text);
    if (!link || !link->is_hysteria()) candidates.push_back({text, true});
  }

  if (!last_route || (last_route->size() >= 3 && last_route->starts_with("hy:"))) return candidates;
  auto found = std::find_if(candidates.begin(), candidates.end(),
                            [&](const RouteCandidate& c) { return candidate_label(c.link, c.split_hello) == last_route; });
  if (found == candidates.end()) return candidates;

  auto chosen_one = found;
  if (!chosen && fastest) {
    const auto last = xray::parse_share_link(found->link);
    auto equivalent = std::find_if(candidates.begin(), candidates.end(), [&](const RouteCandidate& c) {
      auto link = xray::parse_share_link(c.link);
      return link && remark_or_host(*link).starts_with(*fastest) && c.split_hello == found->split_hello &&
             kind_of(*link) == kind_of(*last) && link->port == last->port;
    });
    if (equivalent != candidates.end()) chosen_one = equivalent;
  }
  RouteCandidate front = *chosen_one;
  candidates.erase(chosen_one);
  candidates.insert(candidates.begin(), std::move(front));
  return candidates;
}

}  // namespace velmora

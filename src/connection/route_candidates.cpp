/*
 * Decides which share links a connect tries and in what order, as pure functions over an already
 * parsed list. Links fall into four kinds (Reality, TLS, plain Hysteria, Hysteria with an obfs
 * password). They are filtered by place and way in, paired for two-server routes, and turned into
 * an ordered list of single-route candidates. Place timing enters through `fastest_place`, whose
 * answer narrows Speed mode's links, picks the place sorted first and may swap a stored route for
 * its equivalent.
 */
#include "connection/route_candidates.hpp"

#include <algorithm>

#include "xray/route_kind.hpp"

namespace velmora {
namespace {

bool is_plain_hysteria(const xray::ShareLink& link) {
  const auto* h = std::get_if<xray::HysteriaSecurity>(&link.security);
  return h && !h->obfs_password;
}

bool is_scrambled_hysteria(const xray::ShareLink& link) {
  const auto* h = std::get_if<xray::HysteriaSecurity>(&link.security);
  return h && h->obfs_password;
}

enum class LinkKind { Reality, Tls, Hysteria, ScrambledHysteria };

// A link that is neither Reality nor TLS is classed as Hysteria, and as scrambled Hysteria when it
// carries an obfs password; the Reality test runs first, so a link passing both tests counts as
// Reality.
LinkKind kind_of(const xray::ShareLink& link) {
  if (link.is_reality()) return LinkKind::Reality;
  if (link.is_tls()) return LinkKind::Tls;
  return is_scrambled_hysteria(link) ? LinkKind::ScrambledHysteria : LinkKind::Hysteria;
}

const std::string& remark_or_host(const xray::ShareLink& link) { return link.remark ? *link.remark : link.host; }

std::optional<LinkPair> hybrid_pair_at(const Links& links, const std::string& place) {
  auto reality = std::find_if(links.begin(), links.end(), [&](const xray::ShareLink& link) {
    return link.is_reality() && link.port == 443 && xray::route_label(link) == place;
  });
  if (reality == links.end()) return std::nullopt;
  auto hysteria = std::find_if(links.begin(), links.end(), [&](const xray::ShareLink& link) {
    return is_plain_hysteria(link) && xray::route_label(link) == place;
  });
  if (hysteria == links.end()) return std::nullopt;
  return LinkPair{*reality, *hysteria};
}

Links both(const std::optional<LinkPair>& pair) {
  if (!pair) return {};
  return {pair->reality, pair->hysteria};
}

}  // namespace

Links links_at_place(const Links& links, const std::optional<std::string>& place) {
  if (!place) return links;
  Links out;
  for (const auto& link : links) {
    if (xray::route_label(link) == *place) out.push_back(link);
  }
  return out;
}

std::optional<int> kind_rank(const xray::ShareLink& link) {
  switch (kind_of(link)) {
    case LinkKind::Reality:
      return 0;
    case LinkKind::Hysteria:
      return 1;
    case LinkKind::Tls:
      return 2;
    case LinkKind::ScrambledHysteria:
      return std::nullopt;
  }
  return std::nullopt;
}

Links links_for_route_via(Links links, RouteVia via) {
  if (via == RouteVia::Hybrid) return both(hybrid_pair(links, std::nullopt));
  if (via == RouteVia::Chain) return both(chain_pair(links));
  // `links` is a by-value copy, so moving each ranked link out of it touches nothing outside.
  // Unranked links are dropped, and the stable sort keeps stored order within a rank: kinds [TLS,
  // Reality, Hysteria, Reality] come out as Reality, Reality, Hysteria, TLS.
  if (via == RouteVia::Auto) {
    std::vector<std::pair<int, xray::ShareLink>> ranked;
    for (auto& link : links) {
      if (auto rank = kind_rank(link)) ranked.emplace_back(*rank, std::move(link));
    }
    std::stable_sort(ranked.begin(), ranked.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    Links out;
    for (auto& [rank, link] : ranked) out.push_back(std::move(link));
    return out;
  }
  // Each remaining way in keeps a single kind; a value matching none of the first three falls to
  // scrambled Hysteria.
  const LinkKind wanted = via == RouteVia::Direct     ? LinkKind::Reality
                          : via == RouteVia::Cdn      ? LinkKind::Tls
                          : via == RouteVia::Hysteria ? LinkKind::Hysteria
                                                      : LinkKind::ScrambledHysteria;
  Links out;
  for (auto& link : links) {
    if (kind_of(link) == wanted) out.push_back(std::move(link));
  }
  return out;
}

std::optional<LinkPair> hybrid_pair(const Links& links, const std::optional<std::string>& place) {
  if (place) return hybrid_pair_at(links, *place);
  // Each link's place is tried in link order, so the first place in the list that holds both
  // halves wins; a place met again is simply checked again.
  for (const auto& link : links) {
    if (auto pair = hybrid_pair_at(links, xray::route_label(link))) return pair;
  }
  return std::nullopt;
}

std::optional<LinkPair> chain_pair(const Links& links) {
  auto reality = std::find_if(links.begin(), links.end(),
                              [](const xray::ShareLink& link) { return link.is_reality() && link.port == 443; });
  if (reality == links.end()) return std::nullopt;
  // The exit must sit at a place other than the entry's, so a list holding a single place never
  // yields a chain.
  const std::string entry_place = xray::route_label(*reality);
  auto exit = std::find_if(links.begin(), links.end(), [&](const xray::ShareLink& link) {
    return is_scrambled_hysteria(link) && xray::route_label(link) != entry_place;
  });
  if (exit == links.end()) return std::nullopt;
  return LinkPair{*reality, *exit};
}

std::vector<PlaceServer> places_to_time(const Links& links) {
  std::vector<PlaceServer> out;
  for (const auto& link : links) {
    if (!link.is_reality()) continue;
    std::string place = xray::route_label(link);
    if (std::any_of(out.begin(), out.end(), [&](const PlaceServer& s) { return s.place == place; })) continue;
    out.push_back({std::move(place), link.host, link.port});
  }
  return out;
}

std::optional<std::string> place_times_line(const std::vector<PlaceTime>& times) {
  if (times.size() < 2) return std::nullopt;
  std::string line = "location times: ";
  for (std::size_t i = 0; i < times.size(); ++i) {
    if (i > 0) line += ", ";
    line += times[i].place;
    // Example: {A, 12} and {B, none} give "location times: A 12 ms, B no answer".
    line += times[i].ms ? " " + std::to_string(*times[i].ms) + " ms" : std::string(" no answer");
  }
  return line;
}

std::optional<std::string> fastest_place(const std::vector<PlaceTime>& times) {
  if (times.size() < 2) return std::nullopt;
  const PlaceTime* best = nullptr;
  for (const auto& t : times) {
    // `best` is only ever set to an entry that has a time, so `best->ms` always holds a value; the
    // strict < keeps the earlier entry on a tie, so {A, 30}, {B, none}, {C, 30} gives A.
    if (t.ms && (!best || *t.ms < *best->ms)) best = &t;
  }
  if (!best) return std::nullopt;
  return best->place;
}

Links narrow_to_place(const Links& links, const std::optional<std::string>& chosen,
                      const std::optional<std::string>& fastest) {
  // When the fastest place has no link in this list, the whole list is kept rather than an empty
  // one.
  if (chosen || !fastest) return links;
  auto at_fastest = links_at_place(links, fastest);
  return at_fastest.empty() ? links : at_fastest;
}

std::string candidate_label(const xray::ShareLink& link, bool split_hello) {
  std::string label = (link.is_hysteria() ? "hy:" : "") + link.host + ":" + std::to_string(link.port);
  if (split_hello) label += "+split";
  return label;
}

std::vector<RouteCandidate> order_routes(const Links& links, const std::optional<std::string>& last_route,
                                         const std::optional<std::string>& chosen,
                                         const std::optional<std::string>& fastest) {
  Links ordered = links;
  // A chosen place outranks the timed fastest one; with neither, the stored order stands.
  const std::optional<std::string>& preferred = chosen ? chosen : fastest;
  if (preferred) {
    std::stable_sort(ordered.begin(), ordered.end(), [&](const xray::ShareLink& a, const xray::ShareLink& b) {
      return xray::link_preference_order(*preferred, a, b);
    });
  }

  std::vector<RouteCandidate> candidates;
  // Every plain route comes before any split-hello one, and Hysteria links get no split-hello
  // copy: [Reality R, Hysteria H] gives R, H, R+split.
  for (const auto& link : ordered) candidates.push_back({link, false});
  for (const auto& link : ordered) {
    if (!link.is_hysteria()) candidates.push_back({link, true});
  }

  // With no stored route, or a stored Hysteria route (label starting "hy:"), the sorted order is
  // returned untouched; a stored label that matches no candidate likewise changes nothing.
  if (!last_route || (last_route->size() >= 3 && last_route->starts_with("hy:"))) return candidates;
  auto found = std::find_if(candidates.begin(), candidates.end(), [&](const RouteCandidate& c) {
    return candidate_label(c.link, c.split_hello) == last_route;
  });
  if (found == candidates.end()) return candidates;

  auto chosen_one = found;
  // Only when the place came from timing rather than choice may the stored route be swapped for
  // the first candidate with the same kind, port and split-hello flag whose remark or host starts
  // with the fastest place's name; that first match may be the stored route itself.
  if (!chosen && fastest) {
    const xray::ShareLink& last = found->link;
    auto equivalent = std::find_if(candidates.begin(), candidates.end(), [&](const RouteCandidate& c) {
      return remark_or_host(c.link).starts_with(*fastest) && c.split_hello == found->split_hello &&
             kind_of(c.link) == kind_of(last) && c.link.port == last.port;
    });
    if (equivalent != candidates.end()) chosen_one = equivalent;
  }
  // Copied before the erase, which invalidates `chosen_one`; the other candidates keep their
  // relative order behind it.
  RouteCandidate front = *chosen_one;
  candidates.erase(chosen_one);
  candidates.insert(candidates.begin(), std::move(front));
  return candidates;
}

}  // namespace velmora

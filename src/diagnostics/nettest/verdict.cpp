/*
 * Turns a server list into test routes and reduces their results to verdicts: test_routes orders
 * what is tried, stage_rule places one route, and outcome_rule judges them all.
 */
#include "diagnostics/nettest/verdict.hpp"

#include <algorithm>

namespace velmora::nettest {

std::vector<TestRoute> test_routes(const std::vector<xray::ShareLink>& servers) {
  std::vector<TestRoute> routes;
  for (std::size_t i = 0; i < servers.size(); ++i) routes.push_back({servers[i], i, false});
  // Split routes come after all plain ones and keep their server's index, so servers A (Hysteria)
  // and B give A plain, B plain, B split.
  for (std::size_t i = 0; i < servers.size(); ++i)
    if (!servers[i].is_hysteria()) routes.push_back({servers[i], i, true});
  return routes;
}

StageVerdict stage_rule(bool data_ok, const DirectProbe& probe) {
  if (data_ok) return {Stage::Passed, std::nullopt};
  return {probe.stage, probe.kind.value_or(FailKind::Timeout)};
}

Outcome outcome_rule(const std::vector<RouteResult>& routes, ProbeState probe) {
  if (routes.empty()) return Outcome::Uncertain;
  const auto passed = [](const RouteResult& r) { return r.stage == Stage::Passed; };
  // A route counts as CDN by its name alone: "CDN" anywhere in it, matched case-sensitively.
  const auto outside_cdn = [](const RouteResult& r) { return r.route.find("CDN") == std::string::npos; };
  if (std::any_of(routes.begin(), routes.end(), [&](const RouteResult& r) { return passed(r) && outside_cdn(r); }))
    return Outcome::Works;
  if (std::any_of(routes.begin(), routes.end(), passed)) return Outcome::CdnOnly;
  switch (probe) {
    case ProbeState::Ok:
      return Outcome::Blocked;
    case ProbeState::Busy:
    case ProbeState::Off:
      return Outcome::Busy;
    case ProbeState::Unknown:
      return Outcome::Uncertain;
  }
  // Reached only when probe holds a value outside the four cases.
  return Outcome::Uncertain;
}

}  // namespace velmora::nettest

/*
 * Turns the network test's result structs into ordered JSON and names their enums as text. The
 * per-type to_json overloads nest: a NetTestResult writes its routes, checks and environment
 * through the overloads for RouteResult, SiteCheck and NetEnv. The enum names give lower-case
 * snake forms for JSON, plus a capitalised form of Outcome for logs.
 */
#include "diagnostics/nettest/results.hpp"

namespace velmora::nettest {

std::string_view stage_name(Stage stage) {
  switch (stage) {
    case Stage::NoTcp:
      return "no_tcp";
    case Stage::NoTls:
      return "no_tls";
    case Stage::NoData:
      return "no_data";
    case Stage::Passed:
      return "passed";
  }
  // Reached only by a Stage value outside the four enumerators, such as one cast from a raw byte;
  // it reads as the earliest stage.
  return "no_tcp";
}

std::string_view probe_state_name(ProbeState state) {
  switch (state) {
    case ProbeState::Ok:
      return "ok";
    case ProbeState::Busy:
      return "busy";
    case ProbeState::Off:
      return "off";
    case ProbeState::Unknown:
      return "unknown";
  }
  return "unknown";
}

std::string_view outcome_name(Outcome outcome) {
  switch (outcome) {
    case Outcome::Works:
      return "works";
    case Outcome::CdnOnly:
      return "cdn_only";
    case Outcome::Blocked:
      return "blocked";
    case Outcome::Busy:
      return "busy";
    case Outcome::Uncertain:
      return "uncertain";
  }
  return "uncertain";
}

// Same cases as outcome_name, in the capitalised form used in log lines rather than the JSON form.
std::string_view outcome_log_name(Outcome outcome) {
  switch (outcome) {
    case Outcome::Works:
      return "Works";
    case Outcome::CdnOnly:
      return "CdnOnly";
    case Outcome::Blocked:
      return "Blocked";
    case Outcome::Busy:
      return "Busy";
    case Outcome::Uncertain:
      return "Uncertain";
  }
  return "Uncertain";
}

ordered_json kind_json(std::optional<FailKind> kind) {
  // An absent kind is written as JSON null, not as an empty string or a missing key.
  if (!kind) return nullptr;
  return std::string(fail_kind_name(*kind));
}

namespace {

// An empty vector gives an empty JSON array, so the key is still written.
ordered_json text_list(const std::vector<std::string>& lines) {
  ordered_json list = ordered_json::array();
  for (const std::string& line : lines) list.push_back(line);
  return list;
}

}  // namespace

ordered_json to_json(const RouteResult& route) {
  // ordered_json keeps insertion order, so the order of these assignments is the key order in the
  // output.
  ordered_json out = ordered_json::object();
  out["route"] = route.route;
  out["route_index"] = route.route_index;
  out["split"] = route.split;
  out["stage"] = std::string(stage_name(route.stage));
  out["kind"] = kind_json(route.kind);
  out["ms"] = route.ms;
  out["log"] = text_list(route.log);
  return out;
}

ordered_json to_json(const SiteCheck& check) {
  ordered_json out = ordered_json::object();
  out["name"] = check.name;
  out["ok"] = check.ok;
  out["kind"] = kind_json(check.kind);
  out["ms"] = check.ms;
  return out;
}

ordered_json to_json(const NetEnv& env) {
  ordered_json out = ordered_json::object();
  // An unknown clock offset becomes JSON null in the same way kind_json handles an absent kind.
  out["clock_offset_s"] = env.clock_offset_s ? ordered_json(*env.clock_offset_s) : ordered_json(nullptr);
  out["link"] = env.link;
  out["ipv6"] = env.ipv6;
  out["proxy"] = env.proxy;
  out["other_vpns"] = text_list(env.other_vpns);
  return out;
}

ordered_json to_json(const NetTestResult& result) {
  ordered_json out = ordered_json::object();
  out["probe"] = std::string(probe_state_name(result.probe));
  ordered_json routes = ordered_json::array();
  // Routes keep their vector order in the array; the same holds for the checks below.
  for (const RouteResult& route : result.routes) routes.push_back(to_json(route));
  out["routes"] = std::move(routes);
  out["outcome"] = std::string(outcome_name(result.outcome));
  out["at_ms"] = result.at_ms;
  out["general"] = text_list(result.general);
  ordered_json checks = ordered_json::array();
  for (const SiteCheck& check : result.checks) checks.push_back(to_json(check));
  out["checks"] = std::move(checks);
  out["env"] = to_json(result.env);
  return out;
}

}  // namespace velmora::nettest

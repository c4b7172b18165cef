#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "diagnostics/nettest/fail_kind.hpp"
#include "util/strict_json.hpp"

namespace velmora::nettest {

// How far a route got; a later stage is further along.
enum class Stage : std::uint8_t { NoTcp, NoTls, NoData, Passed };
// What the service says about its test side.
enum class ProbeState : std::uint8_t { Ok, Busy, Off, Unknown };
// The verdict of a whole test.
enum class Outcome : std::uint8_t { Works, CdnOnly, Blocked, Busy, Uncertain };

std::string_view stage_name(Stage stage);             // "no_tcp", "no_tls", "no_data", "passed"
std::string_view probe_state_name(ProbeState state);  // "ok", "busy", "off", "unknown"
std::string_view outcome_name(Outcome outcome);       // "works", "cdn_only", "blocked", "busy", "uncertain"
std::string_view outcome_log_name(Outcome outcome);   // "Works", "CdnOnly", "Blocked", "Busy", "Uncertain"

struct RouteResult {
  std::string route;  // the server's kind label; the split-hello route of a server carries the same
  std::uint64_t route_index = 0;
  bool split = false;
  Stage stage = Stage::NoTcp;
  std::optional<FailKind> kind;
  std::uint64_t ms = 0;
  std::vector<std::string> log;
  bool operator==(const RouteResult&) const = default;
};

struct SiteCheck {
  std::string name;
  bool ok = false;
  std::optional<FailKind> kind;
  std::uint64_t ms = 0;
  bool operator==(const SiteCheck&) const = default;
};

struct NetEnv {
  std::optional<std::int64_t> clock_offset_s;
  std::string link;
  bool ipv6 = false;
  std::string proxy;
  std::vector<std::string> other_vpns;
  bool operator==(const NetEnv&) const = default;
};

struct NetTestResult {
  ProbeState probe = ProbeState::Unknown;
  std::vector<RouteResult> routes;
  Outcome outcome = Outcome::Uncertain;
  std::uint64_t at_ms = 0;
  std::vector<std::string> general;
  std::vector<SiteCheck> checks;
  NetEnv env;
};

// What the report prints besides the result.
struct ReportFacts {
  std::string app_version;
  std::string os;
  std::string os_version;
  std::string arch;
  std::string language;
  std::string xray_version;
};

// The JSON forms the web UI reads: keys in this order, every key present, none as null.
ordered_json to_json(const RouteResult& route);
ordered_json to_json(const SiteCheck& check);
ordered_json to_json(const NetEnv& env);
ordered_json to_json(const NetTestResult& result);

ordered_json kind_json(std::optional<FailKind> kind);

}  // namespace velmora::nettest

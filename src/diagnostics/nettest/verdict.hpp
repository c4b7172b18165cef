#pragma once
#include <optional>
#include <vector>

#include "diagnostics/nettest/results.hpp"
#include "xray/share_link.hpp"

namespace velmora::nettest {

// One route of the test: a server, plainly or with its TLS hello sent in pieces.
struct TestRoute {
  xray::ShareLink server;
  std::size_t server_index = 0;
  bool split = false;
};

// Every server plainly, in order, then every server but the Hysteria ones with split hello.
std::vector<TestRoute> test_routes(const std::vector<xray::ShareLink>& servers);

// What the direct probe of one server reached. `judged` is false for a server the TCP probe does not
// speak for (Hysteria runs over UDP).
struct DirectProbe {
  Stage stage = Stage::NoTcp;
  std::optional<FailKind> kind;
  bool judged = true;
};

// What one route's data request gave.
struct DataOutcome {
  bool ok = false;
  std::optional<FailKind> kind;  // the request's own failure, when it had one
};

// A route that carried data passed. Otherwise it stands where its server's direct probe stopped, with
// the probe's kind; when the probe reached the server (or does not judge it), the route's own data
// failure kind, and a time-out only when the request left none.
struct StageVerdict {
  Stage stage;
  std::optional<FailKind> kind;
};
StageVerdict stage_rule(const DataOutcome& data, const DirectProbe& probe);

// Works when a route outside the CDN passed, CdnOnly when only CDN routes did; otherwise by what the
// service said (Ok: Blocked, Busy or Off: Busy, Unknown: Uncertain); Uncertain without routes.
Outcome outcome_rule(const std::vector<RouteResult>& routes, ProbeState probe);

}  // namespace velmora::nettest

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

// What the direct probe of one server reached.
struct DirectProbe {
  Stage stage = Stage::NoTcp;
  std::optional<FailKind> kind;
};

// A route whose data request got its answer passed. Otherwise it stands where its server's direct
// probe stopped, with the probe's kind; a probe that reached the server left none, so such a route
// reads as timed out: the server answers, yet nothing came through it.
struct StageVerdict {
  Stage stage;
  std::optional<FailKind> kind;
};
StageVerdict stage_rule(bool data_ok, const DirectProbe& probe);

// Works when a route outside the CDN passed, CdnOnly when only CDN routes did; otherwise by what the
// service said (Ok: Blocked, Busy or Off: Busy, Unknown: Uncertain); Uncertain without routes.
Outcome outcome_rule(const std::vector<RouteResult>& routes, ProbeState probe);

}  // namespace velmora::nettest

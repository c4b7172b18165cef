#pragma once
#include <boost/asio/awaitable.hpp>
#include <memory>
#include <string>
#include <vector>

#include "connection/session.hpp"
#include "settings/prefs.hpp"
#include "util/result.hpp"
#include "xray/route_kind.hpp"
#include "xray/share_link.hpp"

namespace velmora {

struct ConnectionContext;

// Turns parsed share links into a running, checked core on the context's local ports: waits for the ports to be
// free, builds and writes config.json, launches the core, then checks that traffic crosses the
// server while refreshing the subscription through it. Holds the manager's core-start lock
// throughout. Every failure after the launch stops the core again.
boost::asio::awaitable<Result<StartedCore>> start_core(const ConnectionContext& ctx, Prefs prefs, std::string token,
                                                       std::vector<xray::ShareLink> links, xray::PairKind pair,
                                                       bool split_hello);

}  // namespace velmora

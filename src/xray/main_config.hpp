#pragma once
#include <string>
#include <vector>

#include "settings/prefs.hpp"
#include "util/endpoints.hpp"
#include "util/result.hpp"
#include "util/strict_json.hpp"
#include "xray/local_ports.hpp"
#include "xray/route_kind.hpp"
#include "xray/share_link.hpp"

// The configuration of the client's main Xray instance: local inbounds on 127.0.0.1 (SOCKS, HTTP for
// the system proxy, HTTP for the client's own requests, on the context's ports), the server outbounds
// and the routing. Pure: nothing here touches the disk or the network.
namespace velmora::xray {

// Outside addresses the configuration names; the build settings in production.
struct ConfigEndpoints {
  std::string dns_server;        // a public resolver's IPv4 address (dotted quad)
  std::string connectivity_url;  // answers HTTP 204; the balancer pings it
};

// The first resolver of the build settings and the connectivity-check URL.
ConfigEndpoints config_endpoints(const Endpoints& endpoints);

// What the caller found out just before building.
struct BuildContext {
  bool ad_list_available = false;  // ads.dat is in the resource folder
  bool metrics_port_free = false;  // the metrics port could be bound
  ConfigEndpoints endpoints;
  LocalPorts ports;
};

struct MainConfig {
  json config;
  std::string description;  // the route description the connection shows
};

// Fails only with NoRouteOfKind: a hybrid or chain route without exactly two links, or no link.
Result<MainConfig> build_main_config(const std::vector<ShareLink>& links, PairKind pair, bool split_hello,
                                     const Prefs& prefs, const BuildContext& context);

json proxy_config(const json& target, const std::vector<json>& rules, const std::vector<json>& outbounds,
                  const BuildContext& context);
json single_route_config(const ShareLink& link, const std::vector<json>& rules, const BuildContext& context);
json balancer_config(const std::vector<ShareLink>& links, std::vector<json> rules, const BuildContext& context);
json chain_config(const ShareLink& hop, const ShareLink& exit, const std::vector<json>& rules,
                  const BuildContext& context);

// Byte counts per outbound and the metrics listener on the metrics port.
void add_stats_and_metrics(json& config, const LocalPorts& ports);

// Copies every member of `from` into `into`; a member of `from` replaces one of the same key.
void merge_object(json& into, const json& from);

}  // namespace velmora::xray

/*
 * Builds a single Xray configuration where route n is reachable only through HTTP inbound
 * "race-in-n" on ports[n]. A routing rule ties each inbound to outbound "race-n", so routes never
 * share traffic.
 */
#include "xray/race_config.hpp"

#include <algorithm>

#include "xray/outbounds.hpp"

namespace velmora::xray {

json build_race_config(const std::vector<RaceRoute>& routes, const std::vector<std::uint16_t>& ports) {
  // E.g. three routes and two ports give two routes.
  const std::size_t count = std::min(routes.size(), ports.size());
  json inbounds = json::array();
  json outbounds = json::array();
  json rules = json::array();
  for (std::size_t n = 0; n < count; ++n) {
    const std::string in_tag = "race-in-" + std::to_string(n);
    const std::string out_tag = "race-" + std::to_string(n);
    inbounds.push_back({{"listen", "127.0.0.1"},
                        {"port", ports[n]},
                        {"protocol", "http"},
                        {"settings", json::object()},
                        {"tag", in_tag}});
    json outbound = link_outbound(routes[n].link, out_tag);
    // Hysteria links never dial through split-hello, even when asked.
    if (routes[n].split_hello && !routes[n].link.is_hysteria()) set_dialer_proxy(outbound, "split-hello");
    outbounds.push_back(std::move(outbound));
    rules.push_back({{"inboundTag", json::array({in_tag})}, {"outboundTag", out_tag}});
  }
  // Always appended, even when no route uses it, so every dialerProxy tag it is named by exists;
  // with empty inputs it is the only outbound.
  outbounds.push_back(split_hello_outbound());
  return {{"inbounds", std::move(inbounds)},
          {"log", {{"access", "none"}, {"loglevel", "warning"}}},
          {"outbounds", std::move(outbounds)},
          {"routing", {{"domainStrategy", "AsIs"}, {"rules", std::move(rules)}}}};
}

}  // namespace velmora::xray

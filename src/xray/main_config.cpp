/*
 * Builds the JSON configuration of the main Xray instance from a route's share links, its pair
 * kind, the user's preferences and a build context. build_main_config checks the link count,
 * collects the routing rules, and hands them to single_route_config, balancer_config or
 * chain_config. Each of those ends in proxy_config, which writes the log, the three local inbounds
 * and the routing. After that step, VLESS outbounds may be sent through "split-hello", statistics
 * and metrics may be added, and describe supplies the text the connection shows.
 */
#include "xray/main_config.hpp"

#include <algorithm>

#include "xray/outbounds.hpp"
#include "xray/split_rules.hpp"

namespace velmora::xray {
namespace {

const std::string loopback = "127.0.0.1";

// The target's members are added to the rule, replacing any of the same key; e.g.
// {"inboundTag":["app-in"]} with {"outboundTag":"proxy"} yields a rule holding both.
json rule_to(const json& target, json rule) {
  merge_object(rule, target);
  return rule;
}

// A rule matching on "ip" needs resolved addresses; this is what switches proxy_config to
// "IPIfNonMatch" and adds the internal DNS.
bool has_ip_rule(const std::vector<json>& rules) {
  return std::any_of(rules.begin(), rules.end(), [](const json& r) { return r.is_object() && r.contains("ip"); });
}

// False for a non-object, a missing key or a value of another type, so rules and outbounds of
// other shapes are left alone.
bool is_string_member(const json& object, const char* key, std::string_view value) {
  if (!object.is_object()) return false;
  const auto it = object.find(key);
  return it != object.end() && it->is_string() && it->get_ref<const std::string&>() == value;
}

// Any dialerProxy value counts, whatever tag it names.
bool has_dialer_proxy(const json& outbound) {
  const auto stream = outbound.find("streamSettings");
  if (stream == outbound.end() || !stream->is_object()) return false;
  const auto sockopt = stream->find("sockopt");
  return sockopt != stream->end() && sockopt->is_object() && sockopt->contains("dialerProxy");
}

// The VLESS outbounds that dial the server themselves go through "split-hello"; an outbound that
// already dials through another one (the exit of a chain) keeps its way, or the chain would break.
void apply_split_hello(json& config) {
  // Hysteria outbounds have protocol "hysteria" and are skipped. In a chain the exit already dials
  // through "hop", so only the hop can be changed here.
  for (json& outbound : config["outbounds"]) {
    if (is_string_member(outbound, "protocol", "vless") && !has_dialer_proxy(outbound)) {
      set_dialer_proxy(outbound, "split-hello");
    }
  }
  // Appended after the loop, so the loop never touches it. Its tag is the one the dialerProxy
  // values above name, and it is appended even when no outbound was changed.
  config["outbounds"].push_back(split_hello_outbound());
}

// E.g. one Vision link on 443 with split hello gives "Vision, port 443, split hello". Three links
// behind the balancer give "Fastest of 3 routes", with no suffix.
std::string describe(const std::vector<ShareLink>& links, PairKind pair, bool split_hello) {
  const std::string suffix = split_hello ? ", split hello" : "";
  switch (pair) {
    case PairKind::Single:
      if (links.size() == 1) return route_kind_label(links[0]) + suffix;
      return "Fastest of " + std::to_string(links.size()) + " routes";
    case PairKind::Hybrid:
      return "Hybrid: " + route_kind_label(links[0]) + " and " + route_kind_label(links[1]) + suffix;
    case PairKind::Chain:
      return "Chain: " + route_kind_label(links[0]) + ", then " + route_kind_label(links[1]) + " to " +
             route_label(links[1]) + suffix;
  }
  // Reached only for a value outside the three enumerators.
  return {};
}

}  // namespace

ConfigEndpoints config_endpoints(const Endpoints& endpoints) {
  const std::string& servers = endpoints.dns_servers;
  // Keeps the text before the first comma: "x,y" gives "x". With no comma, find returns npos and
  // the whole list is kept.
  return ConfigEndpoints{servers.substr(0, servers.find(',')), endpoints.connectivity_url};
}

void merge_object(json& into, const json& from) {
  // A non-object on either side leaves `into` unchanged; members are copied one level deep only.
  if (!into.is_object() || !from.is_object()) return;
  for (const auto& [key, value] : from.items()) into[key] = value;
}

// The rule order matters: the client's own requests (app-in) always reach the target before any
// user rule can send them elsewhere. With IP rules, the internal DNS queries also go to the
// target, followed by the caller's rules in their order.
json proxy_config(const json& target, const std::vector<json>& rules, const std::vector<json>& outbounds,
                  const BuildContext& context) {
  const LocalPorts& ports = context.ports;
  const bool ip_rules = has_ip_rule(rules);
  json config = json::object();
  config["log"] = {{"loglevel", "warning"}, {"access", "none"}};
  // Only socks-in sniffs, so traffic from the device helper can be routed by the domain seen in
  // HTTP, TLS or QUIC.
  config["inbounds"] = json::array({
      {{"tag", "socks-in"},
       {"listen", loopback},
       {"port", ports.socks},
       {"protocol", "socks"},
       {"settings", {{"udp", true}, {"auth", "noauth"}}},
       {"sniffing", {{"enabled", true}, {"destOverride", json::array({"http", "tls", "quic"})}}}},
      {{"tag", "http-in"},
       {"listen", loopback},
       {"port", ports.http},
       {"protocol", "http"},
       {"settings", json::object()}},
      {{"tag", "app-in"},
       {"listen", loopback},
       {"port", ports.app},
       {"protocol", "http"},
       {"settings", json::object()}},
  });
  json routing_rules = json::array();
  routing_rules.push_back(rule_to(target, {{"inboundTag", json::array({"app-in"})}}));
  if (ip_rules) routing_rules.push_back(rule_to(target, {{"inboundTag", json::array({"dns-internal"})}}));
  for (const auto& rule : rules) routing_rules.push_back(rule);
  config["routing"] = {{"domainStrategy", ip_rules ? "IPIfNonMatch" : "AsIs"}, {"rules", std::move(routing_rules)}};
  config["outbounds"] = outbounds;
  // The DNS section carries the tag "dns-internal", which the second routing rule matches.
  if (ip_rules) config["dns"] = {{"servers", json::array({context.endpoints.dns_server})}, {"tag", "dns-internal"}};
  return config;
}

json single_route_config(const ShareLink& link, const std::vector<json>& rules, const BuildContext& context) {
  // The link outbound comes first with tag "proxy"; chain_config relies on that position. "direct"
  // and "block" are the targets split rules and the ad rule name.
  return proxy_config({{"outboundTag", "proxy"}}, rules,
                      {link_outbound(link, "proxy"), direct_outbound(), block_outbound()}, context);
}

// Rules are taken by value because they are rewritten. No outbound is tagged "proxy" here, so
// every rule aiming at "proxy" is pointed at the balancer instead.
json balancer_config(const std::vector<ShareLink>& links, std::vector<json> rules, const BuildContext& context) {
  for (json& rule : rules) {
    if (is_string_member(rule, "outboundTag", "proxy")) {
      rule.erase("outboundTag");
      rule["balancerTag"] = "fastest";
    }
  }
  // A last rule holding "network" and exactly one other member is taken as the catch-all; its
  // target is not checked. Otherwise a tcp,udp rule is appended, so unmatched traffic goes to the
  // balancer.
  const bool ends_in_catch_all =
      !rules.empty() && rules.back().is_object() && rules.back().contains("network") && rules.back().size() == 2;
  if (!ends_in_catch_all) rules.push_back({{"network", "tcp,udp"}, {"balancerTag", "fastest"}});
  std::vector<json> outbounds;
  for (std::size_t i = 0; i < links.size(); ++i)
    outbounds.push_back(link_outbound(links[i], "proxy-" + std::to_string(i)));
  outbounds.push_back(direct_outbound());
  outbounds.push_back(block_outbound());
  json config = proxy_config({{"balancerTag", "fastest"}}, rules, outbounds, context);
  // The observatory pings the connectivity URL every minute through the outbounds whose tags start
  // with "proxy-". The leastLoad balancer picks among them and falls back to proxy-0.
  config["burstObservatory"] = {
      {"subjectSelector", json::array({"proxy-"})},
      {"pingConfig",
       {{"destination", context.endpoints.connectivity_url}, {"interval", "1m"}, {"sampling", 3}, {"timeout", "5s"}}}};
  config["routing"]["balancers"] = json::array({{{"tag", "fastest"},
                                                 {"selector", json::array({"proxy-"})},
                                                 {"strategy", {{"type", "leastLoad"}, {"settings", {{"expected", 1}}}}},
                                                 {"fallbackTag", "proxy-0"}}});
  return config;
}

json chain_config(const ShareLink& hop, const ShareLink& exit, const std::vector<json>& rules,
                  const BuildContext& context) {
  // The exit is built as a single route, so outbounds[0] is the exit; it is then made to dial
  // through the "hop" outbound appended after it.
  json config = single_route_config(exit, rules, context);
  set_dialer_proxy(config["outbounds"][0], "hop");
  config["outbounds"].push_back(link_outbound(hop, "hop"));
  return config;
}

void add_stats_and_metrics(json& config, const LocalPorts& ports) {
  config["stats"] = json::object();
  config["policy"] = {{"system", {{"statsOutboundUplink", true}, {"statsOutboundDownlink", true}}}};
  config["metrics"] = {{"tag", "metrics"}, {"listen", ports.metrics_address()}};
}

Result<MainConfig> build_main_config(const std::vector<ShareLink>& links, PairKind pair, bool split_hello,
                                     const Prefs& prefs, const BuildContext& context) {
  // Single accepts any non-zero number of links; hybrid and chain need exactly two.
  if (links.empty() || (pair != PairKind::Single && links.size() != 2)) return AppError::no_route_of_kind();

  // In TUN mode no split rules are used. The ad rule goes first so ad domains are blocked before
  // another rule can match them, and only when ads.dat exists, since the rule names it.
  std::vector<json> rules = prefs.tunMode ? std::vector<json>{} : split_rules(prefs.split);
  if (prefs.blockAds && context.ad_list_available) rules.insert(rules.begin(), ad_block_rule());

  json config;
  switch (pair) {
    case PairKind::Single:
      config =
          links.size() == 1 ? single_route_config(links[0], rules, context) : balancer_config(links, rules, context);
      break;
    case PairKind::Hybrid:
      // Hybrid uses the balancer over clones of both links.
      config = balancer_config({links[0].clone(), links[1].clone()}, rules, context);
      if (prefs.debug || context.metrics_port_free) add_stats_and_metrics(config, context.ports);
      break;
    case PairKind::Chain:
      config = chain_config(links[0], links[1], rules, context);
      break;
  }
  // Done after the builder, so a chain exit that already dials through "hop" is skipped.
  if (split_hello) apply_split_hello(config);
  // Debug raises the log level and always adds statistics. Otherwise they are added when the
  // metrics port is free, unless the hybrid case already did so.
  if (prefs.debug) {
    config["log"]["loglevel"] = "info";
    add_stats_and_metrics(config, context.ports);
  } else if (context.metrics_port_free && !config.contains("metrics")) {
    add_stats_and_metrics(config, context.ports);
  }
  return MainConfig{std::move(config), describe(links, pair, split_hello)};
}

}  // namespace velmora::xray

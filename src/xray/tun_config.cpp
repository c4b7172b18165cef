/*
 * Builds the routing configuration for the full-device helper's Xray and renders it as text. The
 * rules first send the internal DNS to the proxy and UDP 53 to the DNS outbound. Each split rule
 * follows, with every proxy-bound one preceded by a copy that blocks its UDP 443. A last rule
 * blocks any remaining UDP 443.
 */
#include "xray/tun_config.hpp"

namespace velmora::xray {

json build_tun_config(std::uint16_t socks_port, std::vector<json> split_rules, const std::string& resolver) {
  json rules = json::array();
  rules.push_back({{"inboundTag", json::array({"dns-internal"})}, {"outboundTag", "proxy"}});
  rules.push_back({{"network", "udp"}, {"outboundTag", "dns-out"}, {"port", "53"}});
  for (json& rule : split_rules) {
    const bool to_proxy = rule.is_object() && rule.contains("outboundTag") && rule["outboundTag"].is_string() &&
                          rule["outboundTag"].get_ref<const std::string&>() == "proxy";
    if (to_proxy) {
      // Xray takes the first rule that matches, so this copy sends QUIC for the listed traffic to
      // the blackhole and leaves the rest to the original.
      json quic = rule;
      quic["network"] = "udp";
      quic["port"] = "443";
      quic["outboundTag"] = "block";
      rules.push_back(std::move(quic));
    }
    rules.push_back(std::move(rule));
  }
  // This comes after the split rules, so in include mode their closing tcp,udp rule to "direct"
  // matches first.
  rules.push_back({{"network", "udp"}, {"outboundTag", "block"}, {"port", "443"}});

  return {
      {"dns", {{"servers", json::array({resolver})}, {"tag", "dns-internal"}}},
      {"inbounds",
       json::array({{{"port", 0},
                     {"protocol", "tun"},
                     {"settings", {{"MTU", 1500}, {"name", tun_adapter_name}}},
                     {"sniffing",
                      {{"destOverride", json::array({"http", "tls", "quic"})}, {"enabled", true}, {"routeOnly", true}}},
                     {"tag", "tun-in"}}})},
      {"log", {{"access", "none"}, {"loglevel", "warning"}}},
      {"outbounds",
       json::array(
           {{{"protocol", "socks"}, {"settings", {{"address", "127.0.0.1"}, {"port", socks_port}}}, {"tag", "proxy"}},
            {{"protocol", "freedom"},
             {"streamSettings", {{"sockopt", {{"interface", interface_placeholder}}}}},
             {"tag", "direct"}},
            {{"protocol", "dns"}, {"tag", "dns-out"}},
            {{"protocol", "blackhole"}, {"tag", "block"}}})},
      {"routing", {{"domainStrategy", "AsIs"}, {"rules", std::move(rules)}}},
  };
}

// The false keeps non-ASCII text as UTF-8 rather than escaping it, and replace writes ill-formed
// UTF-8 as a replacement character instead of throwing.
std::string tun_template_text(const json& config) { return config.dump(2, ' ', false, json::error_handler_t::replace); }

}  // namespace velmora::xray

#pragma once
#include <chrono>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cidr.hpp"
#include "endpoint.hpp"
#include "log.hpp"
#include "matchers.hpp"
#include "port_list.hpp"
#include "util/result.hpp"

namespace velmora::standin {

struct InboundConfig {
  std::string tag;
  std::string protocol;  // "socks", "http" or "tun"
  std::string listen;    // 127.0.0.1 when the configuration names none
  std::uint16_t port = 0;
};

enum class OutboundKind { Vless, Hysteria, Freedom, Blackhole, Socks, Dns };

struct OutboundConfig {
  std::string tag;
  OutboundKind kind = OutboundKind::Freedom;
  std::string protocol;  // as written: "vless", "hysteria", ...
  Destination server;    // vless, hysteria and socks
  // What a server outbound tells the fake VPN server about itself in the tunnel handshake.
  std::string user;  // the VLESS id or the Hysteria auth
  std::string flow;
  std::string security;   // streamSettings.security
  std::string transport;  // streamSettings.network, "tcp" when absent
  std::string server_name;
  std::string obfs = "none";     // "salamander" with a finalmask
  bool fragments_hello = false;  // a freedom outbound with settings.fragment
  std::string dialer_proxy;      // streamSettings.sockopt.dialerProxy

  bool is_server() const { return kind == OutboundKind::Vless || kind == OutboundKind::Hysteria; }
};

struct RuleConfig {
  std::vector<std::string> inbound_tags;
  std::optional<DomainMatcher> domains;
  std::optional<std::vector<Cidr>> ips;
  bool never_matches = false;  // a matcher the stand-in cannot apply ("process", "source", ...)
  std::optional<bool> network_has_tcp;
  std::optional<PortList> ports;
  std::string outbound_tag;
  std::string balancer_tag;
};

struct BalancerConfig {
  std::string tag;
  std::vector<std::string> selector;
  std::string fallback_tag;
};

struct ObservatoryConfig {
  std::vector<std::string> subject_selector;
  Destination destination;
  std::chrono::milliseconds interval{std::chrono::minutes(1)};
  std::chrono::milliseconds timeout{std::chrono::seconds(5)};
  unsigned sampling = 1;
};

struct Config {
  Level log_level = Level::Warning;
  std::vector<InboundConfig> inbounds;
  std::vector<OutboundConfig> outbounds;
  std::vector<RuleConfig> rules;
  bool ip_if_non_match = false;  // routing.domainStrategy "IPIfNonMatch"
  std::vector<BalancerConfig> balancers;
  std::optional<ObservatoryConfig> observatory;
  std::string dns_tag;
  bool count_uplink = false;
  bool count_downlink = false;
  std::optional<Destination> metrics_listen;

  const OutboundConfig* find_outbound(std::string_view tag) const;
  const BalancerConfig* find_balancer(std::string_view tag) const;
};

// Reads the configuration document and applies every check that makes the real core refuse to start.
// The error is the reason text of the start-failure line.
Result<Config, std::string> load_config(const nlohmann::json& document);

}  // namespace velmora::standin

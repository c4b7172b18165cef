/*
 * Turns the core's JSON configuration into a Config, refusing it wherever the real core would
 * refuse to start. config_of walks the document top-down, reading inbounds, outbounds, routing
 * rules, balancers and the observatory in turn. Every refusal is thrown as Refused and caught once
 * in load_config. load_config also catches nlohmann type errors, and it runs the cross-reference
 * check over the finished Config. Absent members read as null through member(), so a missing
 * optional setting takes its default instead of throwing.
 */
#include "config.hpp"

#include <algorithm>

#include "duration.hpp"
#include "references.hpp"
#include "refusals.hpp"

namespace velmora::standin {
namespace {

using nlohmann::json;

// Parsing throws on a value of the wrong type; load_config turns that into the start failure.
struct Refused {
  std::string reason;
};

// kNull is static so that a reference to it can be returned for a missing key or a non-object
// holder. This lets chains such as member(member(d, "a"), "b") never throw on a missing level.
const json& member(const json& object, const char* key) {
  static const json kNull;
  return object.is_object() && object.contains(key) ? object.at(key) : kNull;
}

// A missing or null value gives an empty string. A value of another type throws json::type_error,
// which load_config reports as a parse failure.
std::string text(const json& object, const char* key) {
  const json& value = member(object, key);
  return value.is_null() ? std::string() : value.get<std::string>();
}

// Accepts either one string or an array of strings. An array holding a non-string throws a json
// type error.
std::vector<std::string> texts(const json& value) {
  if (value.is_null()) return {};
  if (value.is_string()) return {value.get<std::string>()};
  return value.get<std::vector<std::string>>();
}

// A number must be an unsigned integer up to 65535, so -1, 8.5 and 70000 give nullopt. A string
// "0" gives 0 directly; any other string goes through parse_port. Callers decide whether 0 is
// allowed.
std::optional<std::uint16_t> port_of(const json& value) {
  if (value.is_number_unsigned() && value.get<std::uint64_t>() <= 65535) {
    return static_cast<std::uint16_t>(value.get<std::uint64_t>());
  }
  if (value.is_string()) {
    if (value.get<std::string>() == "0") return 0;
    return parse_port(value.get<std::string>());
  }
  return std::nullopt;
}

Destination server_of(const json& holder, const std::string& tag) {
  auto port = port_of(member(holder, "port"));
  std::string host = text(holder, "address");
  // A missing address and port 0 are refused alike.
  if (host.empty() || !port || *port == 0) throw Refused{"outbound " + tag + ": invalid server address or port"};
  return {host, *port};
}

InboundConfig inbound_of(const json& in) {
  InboundConfig inbound;
  inbound.tag = text(in, "tag");
  inbound.protocol = text(in, "protocol");
  inbound.listen = text(in, "listen");
  if (inbound.listen.empty()) inbound.listen = "127.0.0.1";
  auto port = port_of(member(in, "port"));
  // A tun inbound returns before the protocol and port checks, so it needs no port and keeps port
  // 0.
  if (inbound.protocol == "tun") return inbound;
  if (inbound.protocol != "socks" && inbound.protocol != "http") {
    throw Refused{"inbound " + inbound.tag + ": unknown protocol: " + inbound.protocol};
  }
  // dump() shows the raw value, e.g. "invalid port 70000" or "invalid port null".
  if (!port || *port == 0) throw Refused{"inbound " + inbound.tag + ": invalid port " + member(in, "port").dump()};
  inbound.port = *port;
  return inbound;
}

void read_stream(const json& stream, OutboundConfig& out) {
  out.security = text(stream, "security");
  out.transport = text(stream, "network");
  if (out.transport.empty()) out.transport = "tcp";
  // Only the settings object that matches the security value supplies serverName; any other
  // security leaves it empty.
  if (out.security == "reality") out.server_name = text(member(stream, "realitySettings"), "serverName");
  if (out.security == "tls") out.server_name = text(member(stream, "tlsSettings"), "serverName");
  const json& udp_masks = member(member(stream, "finalmask"), "udp");
  // Only the first UDP mask is looked at, and only type "salamander" changes obfs from its
  // default.
  if (udp_masks.is_array() && !udp_masks.empty() && text(udp_masks[0], "type") == "salamander") out.obfs = "salamander";
  out.dialer_proxy = text(member(stream, "sockopt"), "dialerProxy");
}

OutboundConfig outbound_of(const json& raw) {
  // The raw-JSON refusal check runs before anything is read, so its reason wins over the ones
  // below.
  if (auto refusal = outbound_refusal(raw)) throw Refused{*refusal};
  OutboundConfig out;
  out.tag = text(raw, "tag");
  out.protocol = text(raw, "protocol");
  const json& settings = member(raw, "settings");
  read_stream(member(raw, "streamSettings"), out);
  if (out.protocol == "vless") {
    out.kind = OutboundKind::Vless;
    const json& vnext = member(settings, "vnext");
    // With a non-empty vnext array the first entry holds address, port and users. Without one,
    // settings itself is read as the server.
    const json& server = vnext.is_array() && !vnext.empty() ? vnext[0] : settings;
    out.server = server_of(server, out.tag);
    const json& users = member(server, "users");
    // Likewise, the first users entry holds id and flow, falling back to settings itself.
    const json& user = users.is_array() && !users.empty() ? users[0] : settings;
    out.user = text(user, "id");
    out.flow = text(user, "flow");
  } else if (out.protocol == "hysteria") {
    out.kind = OutboundKind::Hysteria;
    out.server = server_of(settings, out.tag);
    out.user = text(member(member(raw, "streamSettings"), "hysteriaSettings"), "auth");
  } else if (out.protocol == "socks") {
    out.kind = OutboundKind::Socks;
    const json& servers = member(settings, "servers");
    out.server = server_of(servers.is_array() && !servers.empty() ? servers[0] : settings, out.tag);
  } else if (out.protocol == "freedom") {
    out.kind = OutboundKind::Freedom;
    // Only the presence of settings.fragment counts; its contents are not read.
    out.fragments_hello = !member(settings, "fragment").is_null();
  } else if (out.protocol == "blackhole") {
    out.kind = OutboundKind::Blackhole;
  } else if (out.protocol == "dns") {
    out.kind = OutboundKind::Dns;
  } else {
    throw Refused{"outbound " + out.tag + ": unknown protocol: " + out.protocol};
  }
  return out;
}

RuleConfig rule_of(const json& raw) {
  // Matchers the stand-in cannot apply; a rule holding one never matches.
  static const char* const kUnsupported[] = {"process",  "source", "sourceIP", "sourcePort", "user",
                                             "protocol", "attrs",  "localIP",  "localPort",  "vlessRoute"};
  RuleConfig rule;
  // effective records whether the rule names at least one matcher. A rule with none is refused
  // below.
  bool effective = false;
  if (!member(raw, "inboundTag").is_null()) {
    rule.inbound_tags = texts(member(raw, "inboundTag"));
    effective = true;
  }
  if (!member(raw, "domain").is_null()) {
    auto domains = DomainMatcher::build(texts(member(raw, "domain")));
    if (!domains) throw Refused{domains.error()};
    rule.domains = std::move(*domains);
    effective = true;
  }
  if (!member(raw, "ip").is_null()) {
    auto ips = build_ip_list(texts(member(raw, "ip")));
    if (!ips) throw Refused{ips.error()};
    rule.ips = std::move(*ips);
    effective = true;
  }
  if (!member(raw, "network").is_null()) {
    // Only whether the text contains "tcp" is kept: "udp" gives false and "tcp,udp" gives true.
    rule.network_has_tcp = text(raw, "network").find("tcp") != std::string::npos;
    effective = true;
  }
  if (!member(raw, "port").is_null()) {
    rule.ports = parse_port_list(member(raw, "port"));
    if (!rule.ports) throw Refused{"routing rule: invalid port: " + member(raw, "port").dump()};
    effective = true;
  }
  for (const char* key : kUnsupported) {
    // An unsupported key marks the rule as never matching and also counts as effective, so such a
    // rule is kept rather than refused.
    if (!member(raw, key).is_null()) rule.never_matches = effective = true;
  }
  if (!effective) throw Refused{"routing rule: this rule has no effective fields"};
  rule.outbound_tag = text(raw, "outboundTag");
  rule.balancer_tag = text(raw, "balancerTag");
  if (rule.outbound_tag.empty() && rule.balancer_tag.empty()) {
    throw Refused{"routing rule: neither outboundTag nor balancerTag is specified"};
  }
  return rule;
}

// An absent key keeps the fallback. A present one must parse, and its key is named in the refusal.
std::chrono::milliseconds duration_of(const json& holder, const char* key, std::chrono::milliseconds fallback) {
  if (member(holder, key).is_null()) return fallback;
  auto value = parse_duration(text(holder, key));
  if (!value) throw Refused{std::string("burstObservatory: invalid ") + key};
  return *value;
}

ObservatoryConfig observatory_of(const json& raw) {
  ObservatoryConfig observatory;
  observatory.subject_selector = texts(member(raw, "subjectSelector"));
  const json& ping = member(raw, "pingConfig");
  auto destination = parse_url_destination(text(ping, "destination"));
  if (!destination) throw Refused{"burstObservatory: invalid pingConfig destination"};
  observatory.destination = *destination;
  observatory.interval = duration_of(ping, "interval", observatory.interval);
  observatory.timeout = duration_of(ping, "timeout", observatory.timeout);
  // A sampling of 0 is raised to 1. A value that is not an unsigned integer leaves the default.
  if (member(ping, "sampling").is_number_unsigned()) {
    observatory.sampling = std::max(1u, member(ping, "sampling").get<unsigned>());
  }
  return observatory;
}

Config config_of(const json& document) {
  if (!document.is_object()) throw Refused{"the configuration is not a JSON object"};
  Config config;
  // A missing or unknown log level falls back to Warning.
  config.log_level = parse_level(text(member(document, "log"), "loglevel")).value_or(Level::Warning);
  // A missing or non-array inbounds member is read as an empty list; outbounds, rules and
  // balancers below work the same way.
  for (const auto& in : member(document, "inbounds").is_array() ? member(document, "inbounds") : json::array()) {
    config.inbounds.push_back(inbound_of(in));
  }
  for (const auto& out : member(document, "outbounds").is_array() ? member(document, "outbounds") : json::array()) {
    config.outbounds.push_back(outbound_of(out));
  }
  const json& routing = member(document, "routing");
  std::string strategy = text(routing, "domainStrategy");
  // "IPOnDemand" is treated the same as "IPIfNonMatch".
  config.ip_if_non_match = strategy == "IPIfNonMatch" || strategy == "IPOnDemand";
  for (const auto& raw : member(routing, "rules").is_array() ? member(routing, "rules") : json::array()) {
    config.rules.push_back(rule_of(raw));
  }
  for (const auto& raw : member(routing, "balancers").is_array() ? member(routing, "balancers") : json::array()) {
    BalancerConfig balancer{text(raw, "tag"), texts(member(raw, "selector")), text(raw, "fallbackTag")};
    if (balancer.selector.empty()) throw Refused{"balancer " + balancer.tag + ": empty selector list"};
    config.balancers.push_back(std::move(balancer));
  }
  if (!member(document, "burstObservatory").is_null()) {
    config.observatory = observatory_of(member(document, "burstObservatory"));
  }
  config.dns_tag = text(member(document, "dns"), "tag");
  const json& policy = member(member(document, "policy"), "system");
  bool stats = !member(document, "stats").is_null();
  // Counting needs a stats member and the policy flag equal to JSON true. A string "true" or the
  // number 1 does not compare equal to it.
  config.count_uplink = stats && member(policy, "statsOutboundUplink") == json(true);
  config.count_downlink = stats && member(policy, "statsOutboundDownlink") == json(true);
  if (!member(member(document, "metrics"), "listen").is_null()) {
    config.metrics_listen = parse_host_port(text(member(document, "metrics"), "listen"));
    if (!config.metrics_listen) throw Refused{"metrics: invalid listen address"};
  }
  return config;
}

}  // namespace

// Returns the first outbound with the tag. The pointer stays valid only while outbounds is not
// changed.
const OutboundConfig* Config::find_outbound(std::string_view tag) const {
  for (const auto& outbound : outbounds) {
    if (outbound.tag == tag) return &outbound;
  }
  return nullptr;
}

const BalancerConfig* Config::find_balancer(std::string_view tag) const {
  for (const auto& balancer : balancers) {
    if (balancer.tag == tag) return &balancer;
  }
  return nullptr;
}

// Refused carries the checks made here. json::exception covers values of the wrong type, such as a
// number where a tag string is expected.
Result<Config, std::string> load_config(const nlohmann::json& document) {
  try {
    Config config = config_of(document);
    if (auto refusal = reference_refusal(config)) return fail(*refusal);
    return config;
  } catch (const Refused& refused) {
    return fail(refused.reason);
  } catch (const nlohmann::json::exception& e) {
    return fail(std::string("failed to parse json config: ") + e.what());
  }
}

}  // namespace velmora::standin

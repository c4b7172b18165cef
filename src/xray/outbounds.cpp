/*
 * Turns a share link into an Xray outbound: VLESS with its Reality or TLS security and TCP or
 * XHTTP transport, or Hysteria 2. It also supplies the fixed direct, block and split-hello
 * outbounds and the ad-block rule. set_dialer_proxy is how other configurations make one outbound
 * connect through another by tag.
 */
#include "xray/outbounds.hpp"

namespace velmora::xray {
namespace {

// With neither Reality nor TLS security, no "security" member is written.
json vless_stream(const ShareLink& link) {
  json stream = json::object();
  if (const auto* reality = std::get_if<RealitySecurity>(&link.security)) {
    stream["security"] = "reality";
    stream["realitySettings"] = {{"serverName", link.sni},
                                 {"fingerprint", link.fingerprint},
                                 {"publicKey", reality->public_key},
                                 {"shortId", reality->short_id},
                                 {"spiderX", reality->spider_x}};
  } else if (const auto* tls = std::get_if<TlsSecurity>(&link.security)) {
    stream["security"] = "tls";
    stream["tlsSettings"] = {{"serverName", link.sni}, {"fingerprint", link.fingerprint}};
    // ALPN is written only when the link lists some.
    if (!tls->alpn.empty()) stream["tlsSettings"]["alpn"] = tls->alpn;
  }
  // Anything but XHTTP is sent as plain TCP.
  if (const auto* xhttp = std::get_if<XhttpTransport>(&link.transport)) {
    stream["network"] = "xhttp";
    stream["xhttpSettings"] = {{"host", xhttp->host},
                               {"path", xhttp->path},
                               {"mode", xhttp->mode},
                               {"xmux", {{"maxConcurrency", "0"}, {"maxConnections", "4"}}}};
  } else {
    stream["network"] = "tcp";
  }
  return stream;
}

}  // namespace

json hysteria_outbound(const ShareLink& link, const std::string& tag) {
  const auto* hysteria = std::get_if<HysteriaSecurity>(&link.security);
  json stream = {{"network", "hysteria"},
                 {"security", "tls"},
                 {"tlsSettings",
                  {{"serverName", link.sni},
                   {"alpn", json::array({"h3"})},
                   {"pinnedPeerCertSha256", hysteria ? hysteria->pin_sha256 : std::string()}}},
                 {"hysteriaSettings", {{"version", 2}, {"auth", link.user}}}};
  if (hysteria && hysteria->obfs_password) {
    stream["finalmask"] = {
        {"udp", json::array({{{"type", "salamander"}, {"settings", {{"password", *hysteria->obfs_password}}}}})}};
  }
  return {{"tag", tag},
          {"protocol", "hysteria"},
          {"settings", {{"version", 2}, {"address", link.host}, {"port", link.port}}},
          {"streamSettings", std::move(stream)}};
}

json link_outbound(const ShareLink& link, const std::string& tag) {
  // Hysteria links go to hysteria_outbound; every other link becomes VLESS with a single user, and
  // "flow" is set only when the link has one.
  if (link.is_hysteria()) return hysteria_outbound(link, tag);
  json user = {{"id", link.user}, {"encryption", "none"}};
  if (link.flow) user["flow"] = *link.flow;
  return {{"tag", tag},
          {"protocol", "vless"},
          {"settings",
           {{"vnext", json::array({{{"address", link.host}, {"port", link.port}, {"users", json::array({user})}}})}}},
          {"streamSettings", vless_stream(link)}};
}

json direct_outbound() { return {{"tag", "direct"}, {"protocol", "freedom"}}; }

json block_outbound() { return {{"tag", "block"}, {"protocol", "blackhole"}}; }

json split_hello_outbound() {
  // A freedom outbound fragmenting only the TLS ClientHello, with fragment lengths 20-50 and
  // pauses 5-10.
  return {{"tag", "split-hello"},
          {"protocol", "freedom"},
          {"settings", {{"fragment", {{"packets", "tlshello"}, {"length", "20-50"}, {"interval", "5-10"}}}}}};
}

json ad_block_rule() {
  // Names "ext:ads.dat:category-ads-all" and sends matches to the "block" outbound.
  return {{"domain", json::array({"ext:" + std::string(ad_list_file) + ":category-ads-all"})},
          {"outboundTag", "block"}};
}

void set_dialer_proxy(json& outbound, const std::string& via) {
  // operator[] creates a missing member; a value that is not an object is replaced by an empty
  // object, and an existing dialerProxy is overwritten.
  json& stream = outbound["streamSettings"];
  if (!stream.is_object()) stream = json::object();
  json& sockopt = stream["sockopt"];
  if (!sockopt.is_object()) sockopt = json::object();
  sockopt["dialerProxy"] = via;
}

}  // namespace velmora::xray

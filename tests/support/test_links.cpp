/*
 * Builds share-link strings by concatenation: the port and the place after # come from the caller,
 * and the fixed parameters come from the header's constants.
 */
#include "support/test_links.hpp"

namespace velmora::test {

// Host, sni and fingerprint are inserted without escaping, and vision adds the flow parameter.
std::string reality_link(std::uint16_t port, const std::string& place, const RealityLink& shape) {
  return std::string("vless://") + kLinkUserId + "@" + shape.host + ":" + std::to_string(port) +
         "?security=reality&sni=" + shape.sni + "&pbk=" + kRealityKey + "&sid=ab12&fp=" + shape.fingerprint +
         "&type=tcp" + (shape.vision ? "&flow=xtls-rprx-vision" : "") + "#" + place;
}

std::string hysteria_link(std::uint16_t port, const std::string& place, bool scrambled) {
  return "hy2://hy-auth@127.0.0.1:" + std::to_string(port) + "?sni=hy.example&pinSHA256=" + kHysteriaPin +
         (scrambled ? "&obfs=salamander&obfs-password=x" : "") + "#" + place;
}

std::string cdn_link(std::uint16_t port, const std::string& place) {
  return std::string("vless://") + kLinkUserId + "@127.0.0.1:" + std::to_string(port) +
         "?security=tls&sni=cdn.example.net&type=xhttp&path=%2Fapi&fp=firefox#" + place;
}

}  // namespace velmora::test

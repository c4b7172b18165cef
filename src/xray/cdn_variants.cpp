/*
 * Supplies fixed CDN edge addresses and multiplies TLS share links across them, with the original
 * links first.
 */
#include "xray/cdn_variants.hpp"

namespace velmora::xray {

const std::vector<std::string>& cdn_edge_addresses() {
  static const std::vector<std::string> addresses = {"104.16.0.1", "104.17.0.1", "104.18.0.1",
                                                     "172.64.0.1", "172.67.0.1", "162.159.0.1"};
  return addresses;
}

std::vector<ShareLink> cdn_link_variants(const std::vector<ShareLink>& links, const std::vector<std::string>& edges) {
  // Two links, one of them TLS, and six edges give eight links, or seven when that link's host
  // equals one edge.
  std::vector<ShareLink> out = links;
  for (const auto& link : links) {
    if (!link.is_tls()) continue;
    for (const auto& address : edges) {
      if (address == link.host) continue;
      ShareLink copy = link.clone();
      copy.host = address;
      out.push_back(std::move(copy));
    }
  }
  return out;
}

}  // namespace velmora::xray

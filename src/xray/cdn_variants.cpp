#include "xray/cdn_variants.hpp"

#include "xray/link_url.hpp"
#include "xray/share_link.hpp"

namespace velmora::xray {

const std::vector<std::string>& cdn_edge_addresses() {
  static const std::vector<std::string> addresses = {"104.16.0.1",   "104.17.0.1",   "104.18.0.1",
                                                     "172.64.0.1",   "172.67.0.1",   "162.159.0.1"};
  return addresses;
}

std::vector<std::string> cdn_link_variants(const std::vector<std::string>& links,
                                           const std::vector<std::string>& edges) {
  std::vector<std::string> out = links;
  for (const auto& text : links) {
    const auto link = parse_share_link(text);
    if (!link || !link->is_tls()) continue;
    const auto url = parse_link_url(text);
    if (!url) continue;
    for (const auto& address : edges) {
      if (address == link->host) continue;
      LinkUrl copy = *url;
      if (set_link_url_host(copy, address)) out.push_back(serialize_link_url(copy));
    }
  }
  return out;
}

}  // namespace velmora::xray

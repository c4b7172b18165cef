#pragma once
#include <string>
#include <vector>

#include "xray/share_link.hpp"

// CDN links can also be tried through fixed edge addresses of the CDN, without resolving the host
// named in the link; TLS still names the link's site.
namespace velmora::xray {

// The edge addresses in the order copies are made.
const std::vector<std::string>& cdn_edge_addresses();

// The links unchanged, then for every TLS link a copy aimed at each edge address (except one equal to
// the link's host); a copy keeps the server name, the remark and everything else.
std::vector<ShareLink> cdn_link_variants(const std::vector<ShareLink>& links,
                                         const std::vector<std::string>& edges = cdn_edge_addresses());

}  // namespace velmora::xray

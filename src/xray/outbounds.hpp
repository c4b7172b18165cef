#pragma once
#include <string>
#include <string_view>

#include "util/strict_json.hpp"
#include "xray/share_link.hpp"

// Outbound objects and the fixed pieces every Xray configuration of the client is made of.
namespace velmora::xray {

// The outbound for one server link: VLESS (Reality or TLS, TCP or XHTTP) or Hysteria 2.
json link_outbound(const ShareLink& link, const std::string& tag);
json hysteria_outbound(const ShareLink& link, const std::string& tag);

json direct_outbound();
json block_outbound();
// A freedom outbound that sends the TLS ClientHello in fragments; other outbounds dial through it.
json split_hello_outbound();
json ad_block_rule();

// The ad-domain list file the ad-block rule names.
inline constexpr std::string_view ad_list_file = "ads.dat";

// Sets "streamSettings" -> "sockopt" -> "dialerProxy", creating the objects that are missing.
void set_dialer_proxy(json& outbound, const std::string& via);

}  // namespace velmora::xray

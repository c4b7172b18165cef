#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "util/strict_json.hpp"

// The configuration of the full-device helper's own Xray: a TUN inbound whose traffic goes to the
// main instance's SOCKS port, with split rules, its own DNS and UDP 443 blocked.
namespace velmora::xray {

// The placeholder the helper replaces with the default interface's alias.
inline constexpr const char* interface_placeholder = "__IFACE__";
// The adapter name the helper looks for.
inline constexpr const char* tun_adapter_name = "velmora";

json build_tun_config(std::uint16_t socks_port, std::vector<json> split_rules, const std::string& resolver);

// The file form of tun-template.json: two-space indentation, no line break after the last brace.
// The same value always gives the same bytes, so its digest is reproducible.
std::string tun_template_text(const json& config);

}  // namespace velmora::xray

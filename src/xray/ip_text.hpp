#pragma once
#include <string_view>

namespace velmora::xray {

// Four dot-separated decimal numbers from 0 to 255, written without leading zeros.
bool is_ipv4_text(std::string_view text);

// The text form of RFC 4291 (groups of one to four hexadecimal digits, one "::" standing for at least
// one zero group, an IPv4 tail allowed), with no brackets and no zone.
bool is_ipv6_text(std::string_view text);

}  // namespace velmora::xray

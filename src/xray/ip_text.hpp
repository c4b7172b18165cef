#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace velmora::xray {

using Ipv6Pieces = std::array<std::uint16_t, 8>;

// Four dot-separated decimal numbers from 0 to 255, written without leading zeros.
bool is_ipv4_text(std::string_view text);

// The text form of RFC 4291 (groups of one to four hexadecimal digits, one "::" standing for at least
// one zero group, an IPv4 tail allowed), with no brackets and no zone.
bool is_ipv6_text(std::string_view text);

// The IPv6 parser of the WHATWG URL Standard (the inside of a bracketed URL host).
std::optional<Ipv6Pieces> parse_url_ipv6(std::string_view text);

// The URL Standard's serialisation: lower-case hexadecimal, the first longest run of two or more
// zero pieces compressed to "::", no brackets.
std::string serialize_ipv6(const Ipv6Pieces& pieces);

}  // namespace velmora::xray

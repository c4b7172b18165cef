#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "util/result.hpp"

namespace velmora::account {

// The share links of a subscription body: one per line, each line trimmed of Unicode white space,
// kept when it starts with "vless://", "hysteria2://" or "hy2://" (lower case). Nothing is decoded:
// a base64 subscription yields no links. No link at all is NoVlessLink.
Result<std::vector<std::string>> parse_subscription_links(std::string_view body);

}  // namespace velmora::account

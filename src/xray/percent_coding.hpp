#pragma once
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velmora::xray {

// Reads an application/x-www-form-urlencoded text: pairs split at "&" (empty pieces skipped), name
// and value split at the first "=", "+" read as a space, percent escapes decoded, ill-formed UTF-8
// replaced by U+FFFD. Pairs keep their order.
std::vector<std::pair<std::string, std::string>> parse_form_urlencoded(std::string_view text);

}  // namespace velmora::xray

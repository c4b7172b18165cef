#pragma once
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velmora::xray {

// Decodes every "%" followed by two hexadecimal digits; any other "%" stays as it is. The result is
// raw bytes and may be ill-formed UTF-8.
std::string percent_decode(std::string_view text);

// Reads an application/x-www-form-urlencoded text: pairs split at "&" (empty pieces skipped), name
// and value split at the first "=", "+" read as a space, percent escapes decoded, ill-formed UTF-8
// replaced by U+FFFD. Pairs keep their order.
std::vector<std::pair<std::string, std::string>> parse_form_urlencoded(std::string_view text);

}  // namespace velmora::xray

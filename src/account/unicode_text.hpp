#pragma once
#include <string>
#include <string_view>

namespace velmora::account {

// Drops leading and trailing characters with the Unicode White_Space property; inner ones stay.
std::string_view trim_unicode_space(std::string_view text);

// The text with every ill-formed UTF-8 sequence replaced by U+FFFD (one per maximal subpart).
std::string utf8_lossy(std::string_view bytes);

}  // namespace velmora::account

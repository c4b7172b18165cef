#pragma once
#include <string_view>

namespace velmora {

// The text without the ASCII white space (space, tab, CR, LF, VT, FF) at either end.
std::string_view trim_ascii_space(std::string_view text);

}  // namespace velmora

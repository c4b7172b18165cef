#pragma once
#include <string>
#include <string_view>

#include "diagnostics/redaction/patterns.hpp"

namespace velmora::redaction {

// Finds every occurrence of the home folder's path, left to right. Letters match in either case and a
// separator matches any run of slashes and backslashes, so the path is found however it was written:
// "C:\Users\Bob", "c:/users/bob" and the JSON-escaped "C:\\Users\\Bob" alike. Linear in the text.
void each_home(std::string_view text, std::string_view home, SpanSink found);

// Replaces every occurrence of the home folder's path (as `each_home` finds them) with `with`.
std::string replace_home(std::string_view text, std::string_view home, std::string_view with = "~");

}  // namespace velmora::redaction

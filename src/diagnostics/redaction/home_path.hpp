#pragma once
#include <string>
#include <string_view>

namespace velmora::redaction {

// Replaces every occurrence of the home folder's path with `with`. Letters match in either case and a
// separator matches any run of slashes and backslashes, so the path is found however it was written:
// "C:\Users\Bob", "c:/users/bob" and the JSON-escaped "C:\\Users\\Bob" alike. Linear in the text.
std::string replace_home(std::string_view text, std::string_view home, std::string_view with = "~");

}  // namespace velmora::redaction

#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace velmora::account {

// URL-safe base64 without padding. Decoding is strict: no byte outside the alphabet (a "=" included),
// no length of 4n+1, and the unused bits of a final partial group must be zero.
std::optional<std::string> base64url_decode(std::string_view text);
std::string base64url_encode(std::string_view bytes);

}  // namespace velmora::account

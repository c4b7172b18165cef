#pragma once
#include <optional>
#include <string>

namespace velmora::standin {

// The text PowerShell runs for `-EncodedCommand <base64>`: strict base64 of UTF-16 little-endian text,
// given back as UTF-8 (a lone surrogate kept as its own code point). None when the base64 is not
// strict or its byte count is odd.
std::optional<std::string> decode_encoded_command(const std::string& base64);

}  // namespace velmora::standin

#pragma once
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::platform::detail {

// What a later start sends to the primary.
struct SecondStartMessage {
  std::vector<std::string> args;
  std::string cwd;
};

// Larger messages are refused: the primary reads a message whole before acting on it.
inline constexpr std::size_t max_second_start_message = 1 << 20;

// "VLI1", then the number of arguments, then the working folder and each argument as a length and
// the bytes; every number is 4 bytes, little-endian.
std::string encode(const SecondStartMessage& message);
// Nothing for a message that is malformed, truncated, too large or has bytes after its end.
std::optional<SecondStartMessage> decode(std::string_view bytes);

}  // namespace velmora::platform::detail

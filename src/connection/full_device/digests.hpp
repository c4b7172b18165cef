#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace velmora::full_device {

// The SHA-256 digest of the text's bytes.
std::array<std::uint8_t, 32> sha256_digest(std::string_view text);

// The SHA-256 digest of the bytes as 64 upper-case hexadecimal characters: the form the helper
// compares its copies with.
std::string sha256_upper_hex(std::string_view bytes);

// A new helper session id: 12 lower-case hexadecimal characters, the first 6 bytes of the digest of
// the precise time (100-ns intervals since 1601) followed by the client's process id. It names the
// session's markers, its stop file and its trace lines.
std::string new_session_id();

}  // namespace velmora::full_device

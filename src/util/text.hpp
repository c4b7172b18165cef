#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "util/result.hpp"

namespace velmora {

// The text without the ASCII white space (space, tab, CR, LF, VT, FF) at either end.
std::string_view trim_ascii_space(std::string_view text);

// Digits of the ASCII range only, whatever the process locale says.
constexpr bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
constexpr bool is_ascii_hex_digit(char c) {
  return is_ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Case helpers that touch only the ASCII letters: every other byte, UTF-8 included, stays as it is,
// whatever the process locale says.
char ascii_lower(char c);
std::string ascii_lower(std::string_view text);
std::string ascii_upper(std::string_view text);
bool ascii_iequals(std::string_view a, std::string_view b);
bool ascii_istarts_with(std::string_view text, std::string_view prefix);
bool ascii_iends_with(std::string_view text, std::string_view suffix);

// Two hexadecimal digits for each byte.
std::string hex_lower(std::span<const std::uint8_t> bytes);
std::string hex_lower(std::string_view bytes);
std::string hex_upper(std::span<const std::uint8_t> bytes);
std::string hex_upper(std::string_view bytes);

// An even number of lower-case hexadecimal digits (none is even).
bool is_lower_hex(std::string_view text);
// The bytes of an `is_lower_hex` text; nothing for any other text.
std::optional<std::string> bytes_of_lower_hex(std::string_view text);

// Standard base64 with padding.
std::string base64_encode(std::string_view bytes);
// Strict standard base64: padding required, nothing outside the alphabet, canonical trailing bits;
// nothing for any other text.
std::optional<std::string> base64_decode(std::string_view text);
// URL-safe base64 without padding. Decoding is strict: no byte outside the alphabet (a "=" included).
std::string base64url_encode(std::string_view bytes);
std::optional<std::string> base64url_decode(std::string_view text);

// A text carried as base64: trimmed of Unicode white space, strict standard base64, then UTF-8. The
// error says which of the two failed.
Result<std::string, std::string> decode_base64_text(std::string_view text);

}  // namespace velmora

#pragma once
#include <optional>
#include <string>
#include <string_view>

// Unicode rules of every parser of outside text (links, split lists, access keys, the core's output),
// taken from ICU.
namespace velmora {

// The text with every ill-formed UTF-8 sequence replaced by U+FFFD (one per maximal subpart).
std::string utf8_lossy(std::string_view bytes);

// Well-formed UTF-8 with no surrogates and nothing above U+10FFFF.
bool is_valid_utf8(std::string_view bytes);
// Where the UTF-8 of `bytes` first goes wrong, in the words of a UTF-8 decoder's error ("invalid utf-8
// sequence of 1 bytes from index 3", "incomplete utf-8 byte sequence from index 7"); none when it is
// well-formed.
std::optional<std::string> utf8_error(std::string_view bytes);

// Characters of UTF-8 text, counted by their first bytes: every byte that does not continue a
// sequence (10xxxxxx) starts one.
std::size_t utf8_length(std::string_view text);
// The first `count` characters of the text, all of it when it has no more.
std::string_view utf8_prefix(std::string_view text, std::size_t count);
// The longest start of the text of at most `max_bytes` bytes that splits no character. A character
// is at most 4 bytes, so the cut moves back at most 3; where more bytes than that continue at the
// limit (ill-formed text) it stays at the limit.
std::string_view utf8_cut(std::string_view text, std::size_t max_bytes);

// Removes characters with the Unicode White_Space property from both ends. Ill-formed bytes are
// never white space.
std::string_view trim_unicode_space(std::string_view text);

// Full Unicode lower-casing (root locale, context-sensitive final sigma). Expects valid UTF-8.
std::string to_lower_unicode(std::string_view text);

// Alphabetic or numeric (general category Nd, Nl or No).
bool is_unicode_alphanumeric(char32_t code_point);

// Decodes the code point at `pos` of well-formed UTF-8 and advances `pos`; returns U+FFFD and
// advances by one byte on an ill-formed sequence.
char32_t next_code_point(std::string_view text, std::size_t& pos);

}  // namespace velmora

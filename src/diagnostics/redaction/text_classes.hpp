#pragma once
#include <array>
#include <cstddef>
#include <string_view>

// The character classes of the redaction scanners. Text is UTF-8; an ill-formed byte counts as one
// character that belongs to no class.
namespace velmora::redaction {

struct Char {
  char32_t cp;
  std::size_t len;  // bytes
};

Char char_at_multibyte(std::string_view text, std::size_t pos);
bool is_word_beyond_ascii(char32_t cp);
inline constexpr std::array<bool, 128> kAsciiWord = [] {
  std::array<bool, 128> table{};
  for (int c = 0; c < 128; ++c)
    table[c] = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
  return table;
}();

// The character starting at `pos` (pos < size).
inline Char char_at(std::string_view text, std::size_t pos) {
  const auto lead = static_cast<unsigned char>(text[pos]);
  return lead < 0x80 ? Char{lead, 1} : char_at_multibyte(text, pos);
}
// The character ending at `pos` (pos > 0).
Char char_before(std::string_view text, std::size_t pos);

// Unicode word character: Alphabetic, a mark, a decimal digit, connector punctuation or a joiner.
inline bool is_word(char32_t cp) { return cp < 128 ? kAsciiWord[cp] : is_word_beyond_ascii(cp); }
bool is_digit_beyond_ascii(char32_t cp);
// Unicode decimal digit (general category Nd).
inline bool is_digit(char32_t cp) { return cp < 128 ? cp >= '0' && cp <= '9' : is_digit_beyond_ascii(cp); }

// Whether the characters just before and at `pos` are word characters; the ends of the text are not.
inline bool word_before(std::string_view text, std::size_t pos) {
  if (pos == 0) return false;
  const auto last = static_cast<unsigned char>(text[pos - 1]);
  return last < 0x80 ? kAsciiWord[last] : is_word(char_before(text, pos).cp);
}
inline bool word_at(std::string_view text, std::size_t pos) {
  return pos < text.size() && is_word(char_at(text, pos).cp);
}
inline bool is_boundary(std::string_view text, std::size_t pos) { return word_before(text, pos) != word_at(text, pos); }

inline bool is_hex(char32_t c) { return (c >= '0' && c <= '9') || ((c | 0x20) >= 'a' && (c | 0x20) <= 'f'); }
// A letter a-z ignoring case: besides the ASCII capitals, the long s and the Kelvin sign fold to s and k.
inline bool is_letter(char32_t c) { return ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') || c == 0x17F || c == 0x212A; }
inline bool is_alnum(char32_t c) { return is_letter(c) || (c >= '0' && c <= '9'); }
// A character of a host name label: a letter, an ASCII digit or a hyphen.
inline bool is_label_char(char32_t c) { return is_alnum(c) || c == '-'; }

}  // namespace velmora::redaction

/*
 * Decodes UTF-8 characters before and after a position for the redaction scanners, and uses ICU to
 * classify code points beyond ASCII. The header answers the ASCII cases inline and calls here only
 * for the rest.
 */
#include "diagnostics/redaction/text_classes.hpp"

#include <unicode/uchar.h>

#include "util/unicode_text.hpp"

namespace velmora::redaction {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

}  // namespace

Char char_at_multibyte(std::string_view text, std::size_t pos) {
  std::size_t next = pos;
  const char32_t cp = next_code_point(text, next);
  return {cp, next - pos};
}

Char char_before(std::string_view text, std::size_t pos) {
  const auto last = static_cast<unsigned char>(text[pos - 1]);
  if (last < 0x80) return {last, 1};
  // A well-formed character ending at `pos` starts at most three continuation bytes back; anything
  // else ends in an ill-formed byte.
  for (std::size_t back = 2; back <= 4 && back <= pos; ++back) {
    const auto b = static_cast<unsigned char>(text[pos - back]);
    if ((b & 0xC0) == 0x80) continue;
    const Char c = char_at(text, pos - back);
    // For "é" (C3 A9) ending at pos, back 2 reaches C3, which decodes as two bytes, so it is
    // returned. A lead byte whose length differs from back leaves the last byte ill-formed.
    if (c.len == back) return c;
    break;
  }
  return {kReplacement, 1};
}

bool is_word_beyond_ascii(char32_t cp) {
  if (cp == 0x200C || cp == 0x200D) return true;
  if (u_hasBinaryProperty(static_cast<UChar32>(cp), UCHAR_ALPHABETIC)) return true;
  return (U_GET_GC_MASK(static_cast<UChar32>(cp)) & (U_GC_M_MASK | U_GC_ND_MASK | U_GC_PC_MASK)) != 0;
}

bool is_digit_beyond_ascii(char32_t cp) { return u_charType(static_cast<UChar32>(cp)) == U_DECIMAL_DIGIT_NUMBER; }

}  // namespace velmora::redaction

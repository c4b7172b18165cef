/*
 * Unicode helpers built on ICU's UTF-8 macros: trimming Unicode white space, and replacing
 * ill-formed UTF-8 with U+FFFD.
 */
#include "account/unicode_text.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <cstdint>

namespace velmora::account {

std::string_view trim_unicode_space(std::string_view text) {
  const char* s = text.data();
  auto length = static_cast<std::int32_t>(text.size());
  std::int32_t start = 0;
  while (start < length) {
    std::int32_t next = start;
    UChar32 c;
    U8_NEXT(s, next, length, c);
    // An ill-formed sequence gives c < 0, which stops the trim so that those bytes are kept.
    if (c < 0 || !u_isUWhiteSpace(c)) break;
    start = next;
  }
  std::int32_t end = length;
  while (end > start) {
    std::int32_t prev = end;
    UChar32 c;
    // U8_PREV is bounded by start, so the backward scan never reaches into the part already
    // trimmed from the front.
    U8_PREV(s, start, prev, c);
    if (c < 0 || !u_isUWhiteSpace(c)) break;
    end = prev;
  }
  return text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(end - start));
}

std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  const char* s = bytes.data();
  auto length = static_cast<std::int32_t>(bytes.size());
  std::int32_t i = 0;
  while (i < length) {
    std::int32_t from = i;
    UChar32 c;
    U8_NEXT(s, i, length, c);
    if (c < 0)
      out += "\xEF\xBF\xBD";
    else
      out.append(s + from, static_cast<std::size_t>(i - from));
  }
  return out;
}

}  // namespace velmora::account

/*
 * Handles UTF-8 byte by byte, with ICU for character properties and lower-casing. sequence_length
 * encodes the well-formed UTF-8 table and is shared by utf8_lossy, which puts one U+FFFD in place
 * of each maximal ill-formed part, and by next_code_point. utf8_error is a separate validator that
 * names the index of the first fault. trim_unicode_space walks code points from both ends with
 * next_code_point and tests ICU's white-space property. The length, prefix and cut helpers only
 * look at which bytes are continuation bytes.
 */
#include "util/unicode_text.hpp"

#include <unicode/ucasemap.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <memory>

namespace velmora {
namespace {

constexpr std::string_view replacement = "\xEF\xBF\xBD";

// Continuation bytes have the form 10xxxxxx.
bool is_continuation(char byte) { return (static_cast<unsigned char>(byte) & 0xC0) == 0x80; }

// Length of the well-formed sequence at `pos`, or 0 with `bad` set to the maximal subpart length.
std::size_t sequence_length(std::string_view s, std::size_t pos, std::size_t& bad) {
  const auto b = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  const unsigned char lead = b(pos);
  // A bad lead byte is skipped as a one-byte part.
  bad = 1;
  if (lead < 0x80) return 1;
  std::size_t need = 0;
  unsigned char lo = 0x80, hi = 0xBF;
  // C0, C1 and F5 to FF can never lead a well-formed sequence.
  if (lead >= 0xC2 && lead <= 0xDF) {
    need = 1;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    need = 2;
    // These second-byte limits exclude overlong forms (E0, F0), surrogates (ED) and code points
    // above U+10FFFF (F4).
    if (lead == 0xE0) lo = 0xA0;
    if (lead == 0xED) hi = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    need = 3;
    if (lead == 0xF0) lo = 0x90;
    if (lead == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  for (std::size_t i = 1; i <= need; ++i) {
    // A sequence cut off by the end of the text is ill-formed. For example, a trailing E2 82 stops
    // at i=2 with bad=2, and the two bytes give one U+FFFD.
    if (pos + i >= s.size()) return 0;
    const unsigned char c = b(pos + i);
    const unsigned char min = i == 1 ? lo : 0x80;
    const unsigned char max = i == 1 ? hi : 0xBF;
    if (c < min || c > max) return 0;
    bad = i + 1;
  }
  return need + 1;
}

}  // namespace

std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    std::size_t bad = 0;
    const std::size_t len = sequence_length(bytes, pos, bad);
    if (len == 0) {
      out += replacement;
      pos += bad;
    } else {
      out.append(bytes.substr(pos, len));
      pos += len;
    }
  }
  return out;
}

std::size_t utf8_length(std::string_view text) {
  // Counts lead bytes, which equals the number of code points for valid UTF-8.
  return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [](char c) { return !is_continuation(c); }));
}

// Stops before the (count+1)-th lead byte. For "héllo" with count 2, the scan stops at 'l' and
// returns the three bytes of "hé".
std::string_view utf8_prefix(std::string_view text, std::size_t count) {
  for (std::size_t at = 0; at < text.size(); ++at) {
    if (is_continuation(text[at])) continue;
    if (count == 0) return text.substr(0, at);
    --count;
  }
  return text;
}

// Moves back by at most 3 continuation bytes to a lead byte. For 61 C3 A9 with max_bytes 2, at
// goes from 2 to 1 and "a" is returned. If it is still on a continuation byte, the cut stays at
// max_bytes.
std::string_view utf8_cut(std::string_view text, std::size_t max_bytes) {
  if (text.size() <= max_bytes) return text;
  std::size_t at = max_bytes;
  while (at > 0 && max_bytes - at < 3 && is_continuation(text[at])) --at;
  return text.substr(0, is_continuation(text[at]) ? max_bytes : at);
}

bool is_valid_utf8(std::string_view bytes) { return !utf8_error(bytes); }

std::optional<std::string> utf8_error(std::string_view bytes) {
  const auto at = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
  std::size_t i = 0;
  while (i < bytes.size()) {
    const unsigned char lead = at(i);
    if (lead < 0x80) {
      ++i;
      continue;
    }
    std::size_t width = lead >= 0xC2 && lead <= 0xDF   ? 2
                        : lead >= 0xE0 && lead <= 0xEF ? 3
                        : lead >= 0xF0 && lead <= 0xF4 ? 4
                                                       : 0;
    unsigned char low = 0x80, high = 0xBF;  // the second byte's range
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
    // good counts the accepted bytes, starting at 0 for a lead byte that fits no width.
    std::size_t good = width == 0 ? 0 : 1;
    while (good > 0 && good < width) {
      // Running out of text mid-sequence gets its own message, distinct from a wrong byte.
      if (i + good >= bytes.size()) return "incomplete utf-8 byte sequence from index " + std::to_string(i);
      const unsigned char next = at(i + good);
      const bool fits = good == 1 ? next >= low && next <= high : next >= 0x80 && next <= 0xBF;
      if (!fits) break;
      ++good;
    }
    // For E2 28, good is 1, giving "invalid utf-8 sequence of 1 bytes from index" followed by i.
    if (good < width || width == 0)
      return "invalid utf-8 sequence of " + std::to_string(std::max<std::size_t>(good, 1)) + " bytes from index " +
             std::to_string(i);
    i += width;
  }
  return std::nullopt;
}

char32_t next_code_point(std::string_view text, std::size_t& pos) {
  std::size_t bad = 0;
  const std::size_t len = sequence_length(text, pos, bad);
  // Unlike utf8_lossy, only one byte is consumed here, whatever the size of the bad part.
  if (len == 0) {
    ++pos;
    return 0xFFFD;
  }
  const auto* p = reinterpret_cast<const std::uint8_t*>(text.data());
  std::int32_t i = static_cast<std::int32_t>(pos);
  UChar32 c = 0;
  // The unchecked ICU macro is used only after sequence_length has validated the bytes.
  U8_NEXT_UNSAFE(p, i, c);
  pos += len;
  return static_cast<char32_t>(c);
}

std::string_view trim_unicode_space(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    std::size_t pos = begin;
    // Invalid bytes decode to U+FFFD, which is not white space, so the scan stops there.
    if (!u_isUWhiteSpace(static_cast<UChar32>(next_code_point(text, pos)))) break;
    begin = pos;
  }
  std::size_t end = text.size();
  while (end > begin) {
    std::size_t start = end - 1;
    while (start > begin && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80 && end - start < 4) --start;
    std::size_t pos = start;
    const char32_t c = next_code_point(text, pos);
    if (pos != end || !u_isUWhiteSpace(static_cast<UChar32>(c))) break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

std::string to_lower_unicode(std::string_view text) {
  UErrorCode status = U_ZERO_ERROR;
  // The empty locale id asks ICU for root case rules; the unique_ptr closes the map on every
  // return.
  std::unique_ptr<UCaseMap, decltype(&ucasemap_close)> map(ucasemap_open("", 0, &status), &ucasemap_close);
  if (U_FAILURE(status)) return std::string(text);
  // The lower-cased text may be longer than the input, so 16 bytes of slack are added before the
  // first try.
  std::string out(text.size() + 16, '\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    status = U_ZERO_ERROR;
    const int32_t n = ucasemap_utf8ToLower(map.get(), out.data(), static_cast<int32_t>(out.size()), text.data(),
                                           static_cast<int32_t>(text.size()), &status);
    // On overflow, n is the size needed, so the second try gets an exact buffer. A second overflow
    // leaves the loop and returns the text unchanged.
    if (status == U_BUFFER_OVERFLOW_ERROR) {
      out.assign(static_cast<std::size_t>(n), '\0');
      continue;
    }
    // Any other ICU failure also returns the input unchanged rather than an error.
    if (U_FAILURE(status)) return std::string(text);
    out.resize(static_cast<std::size_t>(n));
    return out;
  }
  return std::string(text);
}

bool is_unicode_alphanumeric(char32_t code_point) {
  const auto c = static_cast<UChar32>(code_point);
  // The Alphabetic property, plus the decimal, letter and other number categories.
  if (u_hasBinaryProperty(c, UCHAR_ALPHABETIC)) return true;
  const int8_t type = u_charType(c);
  return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

}  // namespace velmora

/*
 * Decodes the argument of -EncodedCommand with libsodium, then turns its UTF-16LE units into UTF-8
 * through put_utf8, pairing surrogates where a valid pair exists.
 */
#include "encoded_command.hpp"

#include <sodium.h>

#include <vector>

namespace velmora::standin {
namespace {

// Picks 1 to 4 bytes by range. For example, 0x20AC is below 0x10000, so it gives E2 82 AC.
void put_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

}  // namespace

std::optional<std::string> decode_encoded_command(const std::string& base64) {
  // Base64 never decodes to more bytes than its length, so this buffer is large enough.
  std::vector<unsigned char> bytes(base64.size());
  std::size_t length = 0;
  const char* end = nullptr;
  // Also rejected when characters are left unconsumed or when the byte count is odd, which would
  // leave half a UTF-16 unit.
  if (sodium_base642bin(bytes.data(), bytes.size(), base64.data(), base64.size(), nullptr, &length, &end,
                        sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != base64.data() + base64.size() || length % 2 != 0)
    return std::nullopt;
  std::string script;
  for (std::size_t i = 0; i < length; i += 2) {
    const char32_t unit = bytes[i] | (bytes[i + 1] << 8);
    // A high surrogate joins only with a following low one. For example, D83D DE00 gives 0x10000 +
    // 0xF400 + 0x200 = 0x1F600.
    if (unit >= 0xD800 && unit <= 0xDBFF && i + 3 < length) {
      const char32_t low = bytes[i + 2] | (bytes[i + 3] << 8);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        put_utf8(script, 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
        i += 2;
        continue;
      }
    }
    // Otherwise, even a lone surrogate is written as its own three-byte code point.
    put_utf8(script, unit);
  }
  return script;
}

}  // namespace velmora::standin

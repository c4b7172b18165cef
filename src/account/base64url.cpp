/*
 * Wraps libsodium's URL-safe, unpadded base64 for access keys.
 */
#include "account/base64url.hpp"

#include <sodium.h>

namespace velmora::account {

std::optional<std::string> base64url_decode(std::string_view text) {
  // Every 4 characters yield at most 3 bytes, and the +3 covers a final partial group. For
  // example, 6 characters get a 6-byte buffer and decode to 4 bytes.
  std::string out(text.size() / 4 * 3 + 3, '\0');
  std::size_t length = 0;
  const char* end = nullptr;
  int rc = sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(),
                             nullptr, &length, &end, sodium_base64_VARIANT_URLSAFE_NO_PADDING);
  // The end check also refuses text that decoding stopped short of.
  if (rc != 0 || end != text.data() + text.size()) return std::nullopt;
  out.resize(length);
  return out;
}

std::string base64url_encode(std::string_view bytes) {
  constexpr int variant = sodium_base64_VARIANT_URLSAFE_NO_PADDING;
  std::string out(sodium_base64_encoded_len(bytes.size(), variant), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    variant);
  out.resize(out.size() - 1);  // the terminating NUL
  return out;
}

}  // namespace velmora::account

/*
 * Gathers small text helpers that do not depend on the process locale. The ASCII case and trim
 * functions test byte ranges directly. Hex and base64 conversion go through libsodium and strip
 * the NUL it writes. decode_base64_text chains trim_unicode_space, strict base64 and the UTF-8
 * check, and reports which step failed.
 */
#include "util/text.hpp"

#include <sodium.h>

#include <algorithm>

#include "util/unicode_text.hpp"

namespace velmora {

std::string_view trim_ascii_space(std::string_view text) {
  constexpr std::string_view space = " \t\r\n\v\f";
  const auto first = text.find_first_not_of(space);
  if (first == std::string_view::npos) return {};
  // find_last_not_of cannot fail here because one non-space exists. Example: "  ab \n" has first 2
  // and last 3, so substr(2, 2) is "ab".
  return text.substr(first, text.find_last_not_of(space) - first + 1);
}

// A plain range test instead of std::tolower, whose result depends on the locale.
char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = ascii_lower(c);
  return out;
}

std::string ascii_upper(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

bool ascii_iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return ascii_lower(x) == ascii_lower(y); });
}

bool ascii_istarts_with(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && ascii_iequals(text.substr(0, prefix.size()), prefix);
}

bool ascii_iends_with(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && ascii_iequals(text.substr(text.size() - suffix.size()), suffix);
}

std::string hex_lower(std::span<const std::uint8_t> bytes) {
  // sodium_bin2hex writes a terminating NUL, so the buffer has one extra byte that is removed
  // afterwards. Two bytes give a five-byte buffer and four hex digits.
  std::string out(bytes.size() * 2 + 1, '\0');
  sodium_bin2hex(out.data(), out.size(), bytes.data(), bytes.size());
  out.pop_back();
  return out;
}

std::string hex_lower(std::string_view bytes) {
  return hex_lower(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

std::string hex_upper(std::span<const std::uint8_t> bytes) { return ascii_upper(hex_lower(bytes)); }

std::string hex_upper(std::string_view bytes) { return ascii_upper(hex_lower(bytes)); }

bool is_lower_hex(std::string_view text) {
  // Upper-case digits are refused, so each byte string has exactly one accepted text; "" passes.
  return text.size() % 2 == 0 &&
         std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

std::optional<std::string> bytes_of_lower_hex(std::string_view text) {
  if (!is_lower_hex(text)) return std::nullopt;
  std::string out(text.size() / 2, '\0');
  std::size_t size = 0;
  if (sodium_hex2bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(), nullptr, &size,
                     nullptr) != 0) {
    return std::nullopt;
  }
  out.resize(size);
  return out;
}

namespace {

std::optional<std::string> base64_to_bytes(std::string_view text, int variant) {
  if (sodium_init() < 0) return std::nullopt;
  // Every 4 characters decode to at most 3 bytes, and +3 covers a tail shorter than 4 in the
  // unpadded variant. An 8-character text gives room for 9.
  std::string out(text.size() / 4 * 3 + 3, '\0');
  std::size_t length = 0;
  const char* end = nullptr;
  // With no ignore set, decoding that stops early leaves end short of the text. Such a text is
  // refused instead of its prefix being decoded.
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(), nullptr,
                        &length, &end, variant) != 0 ||
      end != text.data() + text.size())
    return std::nullopt;
  out.resize(length);
  return out;
}

std::string bytes_to_base64(std::string_view bytes, int variant) {
  // sodium_base64_encoded_len counts the terminating NUL that sodium_bin2base64 writes.
  std::string out(sodium_base64_encoded_len(bytes.size(), variant), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    variant);
  out.pop_back();  // the terminating NUL
  return out;
}

}  // namespace

std::string base64_encode(std::string_view bytes) { return bytes_to_base64(bytes, sodium_base64_VARIANT_ORIGINAL); }

std::optional<std::string> base64_decode(std::string_view text) {
  return base64_to_bytes(text, sodium_base64_VARIANT_ORIGINAL);
}

std::string base64url_encode(std::string_view bytes) {
  return bytes_to_base64(bytes, sodium_base64_VARIANT_URLSAFE_NO_PADDING);
}

std::optional<std::string> base64url_decode(std::string_view text) {
  return base64_to_bytes(text, sodium_base64_VARIANT_URLSAFE_NO_PADDING);
}

Result<std::string, std::string> decode_base64_text(std::string_view text) {
  // Trimming first lets the base64 be wrapped in white space, including Unicode white space, and
  // line breaks at either end.
  auto bytes = base64_decode(trim_unicode_space(text));
  if (!bytes) return fail(std::string("bad base64: invalid character, padding or length"));
  if (auto err = utf8_error(*bytes)) return fail(std::move(*err));
  return std::move(*bytes);
}

}  // namespace velmora

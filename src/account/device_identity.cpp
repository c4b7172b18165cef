#include "account/device_identity.hpp"

#include <openssl/sha.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <charconv>
#include <cstdint>

#include "util/text.hpp"
#include "util/unicode_text.hpp"

namespace velmora::account {
namespace {

// An ASCII text (a machine GUID always is) lower-cases by its letters alone, without ICU: its case data and
// locale set-up cost the client nearly a megabyte of resident memory at start-up, when the identity is
// computed ahead of the first connect.
std::string to_lower_full(std::string_view text) {
  if (std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; }))
    return ascii_lower(text);
  std::string out;
  icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())))
      .toLower(icu::Locale::getRoot())
      .toUTF8String(out);
  return out;
}

// An unsigned 32-bit decimal with an optional leading "+", nothing else around it.
std::optional<std::uint32_t> parse_build_number(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  std::uint32_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace

std::optional<std::string> device_id_from_guid(std::string_view machine_guid, std::string_view salt) {
  std::string_view trimmed = trim_unicode_space(machine_guid);
  if (trimmed.empty()) return std::nullopt;
  std::string input = std::string(salt) + to_lower_full(trimmed);
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(input.data()), input.size(), digest);
  return hex_lower(std::span(digest, 16));
}

std::string os_version_from_build(std::string_view current_build) {
  auto number = parse_build_number(current_build);
  std::string major = number && *number >= 22000 ? "11" : "10";
  std::string full = major + " (build " + std::string(current_build) + ")";
  std::string kept;
  for (unsigned char c : full) {
    if (c < 0x20 || c > 0x7E) continue;
    kept += static_cast<char>(c);
    if (kept.size() == 64) break;
  }
  std::size_t first = kept.find_first_not_of(' ');
  if (first == std::string::npos) return {};
  return kept.substr(first, kept.find_last_not_of(' ') - first + 1);
}

DeviceInfo compute_device_info(const platform::DeviceFacts& facts, std::string_view salt) {
  DeviceInfo info;
  if (facts.machine_guid) info.device_id = device_id_from_guid(*facts.machine_guid, salt);
  info.os_version = os_version_from_build(facts.current_build.value_or(""));
  return info;
}

const DeviceInfo& device_info() {
  static const DeviceInfo info = compute_device_info(platform::read_device_facts(), device_id_salt());
  return info;
}

std::string_view device_id_salt() { return VELMORA_DEVICE_ID_SALT; }

}  // namespace velmora::account

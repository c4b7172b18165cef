/*
 * Computes SHA-256 digests with OpenSSL, as raw bytes or upper-case hex, and derives short session
 * ids from the current time and the process id.
 */
#include "connection/full_device/digests.hpp"

#include <openssl/sha.h>

#include <chrono>

#include "platform/process.hpp"
#include "util/text.hpp"

namespace velmora::full_device {

namespace {

// 100-ns intervals between 1601-01-01 and 1970-01-01.
constexpr std::uint64_t kIntervalsBefore1970 = 116444736000000000ULL;

}  // namespace

std::array<std::uint8_t, 32> sha256_digest(std::string_view text) {
  std::array<std::uint8_t, 32> digest{};
  SHA256(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest.data());
  return digest;
}

std::string sha256_upper_hex(std::string_view bytes) {
  auto digest = sha256_digest(bytes);
  return hex_upper(digest);
}

std::string new_session_id() {
  using namespace std::chrono;
  const auto since_1970 = duration_cast<nanoseconds>(system_clock::now().time_since_epoch()).count();
  // Nanoseconds divided by 100 give 100-ns intervals; one second after 1970 adds 10,000,000 to the
  // offset.
  const std::uint64_t intervals = kIntervalsBefore1970 + static_cast<std::uint64_t>(since_1970 / 100);
  // The two decimal strings are joined with no separator between them.
  auto digest = sha256_digest(std::to_string(intervals) + std::to_string(platform::current_pid()));
  // Six bytes make 12 hexadecimal characters.
  return hex_lower(std::span(digest).first(6));
}

}  // namespace velmora::full_device

/*
 * Reads minisign public-key and signature texts and checks signatures with libsodium.
 * read_public_key and read_signature split the text with lines_of, decode the base64 lines with
 * decode_line and copy fixed byte ranges into PublicKey and Signature. verify first compares key
 * ids. A prehashed signature is then routed through Prehash and verify_prehashed, while a legacy
 * one is checked over the message itself. Both paths end in verify_global, which binds the trusted
 * comment to the signature. Each entry point that does cryptography calls ensure_sodium first, so
 * libsodium is initialised before any use.
 */
#include "util/minisign.hpp"

#include <sodium.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "util/fatal.hpp"
#include "util/text.hpp"

namespace velmora::minisign {
namespace {

constexpr std::string_view kUntrusted = "untrusted comment:";
constexpr std::string_view kTrusted = "trusted comment: ";

void ensure_sodium() {
  // A function-local static, so sodium_init runs once even with several threads. Without libsodium
  // no check can be made, so failure ends the process.
  static const bool ready = sodium_init() >= 0;
  if (!ready) fatal("libsodium could not be initialised");
}

// The lines of a text; one final line feed ends the last line rather than starting another.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  // Example: "a\nb\n" gives "a" and "b", "a\n\n" gives "a" and "", and an empty text gives one
  // empty line.
  if (text.ends_with('\n')) text.remove_suffix(1);
  while (true) {
    auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    // A CR is dropped only when it ends a line, so CRLF texts split the same way as LF texts.
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

// Strict standard base64 of exactly `size` bytes: padding required, canonical trailing bits.
Result<std::vector<std::uint8_t>, std::string> decode_line(std::string_view line, std::size_t size,
                                                           std::string_view what) {
  const auto bytes = base64_decode(line);
  if (!bytes) return "malformed " + std::string(what) + " line";
  // A strict decode can still have the wrong size; the fixed offsets below depend on this check.
  if (bytes->size() != size) return "unexpected length of the " + std::string(what) + " line";
  return std::vector<std::uint8_t>(bytes->begin(), bytes->end());
}

template <std::size_t N>
void copy_into(std::array<std::uint8_t, N>& target, const std::uint8_t* from) {
  std::memcpy(target.data(), from, N);
}

}  // namespace

Result<PublicKey, std::string> read_public_key(std::string_view text) {
  auto lines = lines_of(text);
  if (lines.size() != 2 || !lines[0].starts_with(kUntrusted)) return std::string("not a minisign public key");
  // 42 bytes: 2 algorithm bytes, an 8-byte key id at offset 2 and a 32-byte key at offset 10.
  auto bytes = decode_line(lines[1], 42, "key");
  if (!bytes) return bytes.error();
  if ((*bytes)[0] != 'E' || (*bytes)[1] != 'd') return std::string("unsupported key algorithm");
  PublicKey key;
  copy_into(key.key_id, bytes->data() + 2);
  copy_into(key.key, bytes->data() + 10);
  return key;
}

Result<Signature, std::string> read_signature(std::string_view text) {
  auto lines = lines_of(text);
  if (lines.size() != 4 || !lines[0].starts_with(kUntrusted) || !lines[2].starts_with(kTrusted))
    return std::string("not a minisign signature");
  // 74 bytes: 2 algorithm bytes, an 8-byte key id at offset 2 and a 64-byte signature at offset
  // 10.
  auto bytes = decode_line(lines[1], 74, "signature");
  if (!bytes) return bytes.error();
  Signature signature;
  const std::uint8_t* b = bytes->data();
  if (b[0] == 'E' && b[1] == 'D') {
    signature.prehashed = true;
  } else if (b[0] == 'E' && b[1] == 'd') {
    signature.prehashed = false;
  } else {
    return std::string("unsupported signature algorithm");
  }
  copy_into(signature.key_id, b + 2);
  copy_into(signature.signature, b + 10);
  // The starts_with check above guarantees the prefix, so the substring always starts right after
  // it.
  signature.trusted_comment = std::string(lines[2].substr(kTrusted.size()));
  auto global = decode_line(lines[3], 64, "global signature");
  if (!global) return global.error();
  copy_into(signature.global_signature, global->data());
  return signature;
}

namespace {

// The signed message is the 64 signature bytes followed by the comment's bytes. A comment taken
// from another signature, or edited, fails here.
Result<void, std::string> verify_global(const PublicKey& key, const Signature& signature) {
  std::vector<unsigned char> global(signature.signature.begin(), signature.signature.end());
  global.insert(global.end(), signature.trusted_comment.begin(), signature.trusted_comment.end());
  if (crypto_sign_verify_detached(signature.global_signature.data(), global.data(), global.size(), key.key.data()) != 0)
    return std::string("trusted comment doesn't verify");
  return {};
}

}  // namespace

struct Prehash::State {
  crypto_generichash_state hash;
};

Prehash::Prehash() : state_(std::make_unique<State>()) {
  ensure_sodium();
  // No key, and a 64-byte output, so the result fills Digest exactly.
  crypto_generichash_init(&state_->hash, nullptr, 0, crypto_generichash_BYTES_MAX);
}
Prehash::~Prehash() = default;
Prehash::Prehash(Prehash&&) noexcept = default;
Prehash& Prehash::operator=(Prehash&&) noexcept = default;

void Prehash::update(std::string_view piece) {
  crypto_generichash_update(&state_->hash, reinterpret_cast<const unsigned char*>(piece.data()), piece.size());
}

// Call once, after all update calls; the state is not reset for reuse.
Digest Prehash::finish() {
  Digest digest{};
  crypto_generichash_final(&state_->hash, digest.data(), digest.size());
  return digest;
}

Result<void, std::string> verify_prehashed(const PublicKey& key, const Signature& signature, const Digest& digest) {
  ensure_sodium();
  if (signature.key_id != key.key_id) return std::string("signed by another key");
  // This path refuses legacy signatures whatever the caller allows, because a digest alone cannot
  // check a signature made over the message.
  if (!signature.prehashed) return std::string("legacy signatures are refused");
  if (crypto_sign_verify_detached(signature.signature.data(), digest.data(), digest.size(), key.key.data()) != 0)
    return std::string("signature doesn't verify");
  return verify_global(key, signature);
}

Result<void, std::string> verify(const PublicKey& key, const Signature& signature, std::string_view message,
                                 Legacy legacy) {
  ensure_sodium();
  if (signature.key_id != key.key_id) return std::string("signed by another key");
  // Refusal is decided before any cryptography. The prehashed branch then repeats the key-id check
  // inside verify_prehashed, which does no harm.
  if (!signature.prehashed && legacy == Legacy::Refused) return std::string("legacy signatures are refused");
  if (signature.prehashed) {
    Prehash hash;
    hash.update(message);
    return verify_prehashed(key, signature, hash.finish());
  }
  const auto* data = reinterpret_cast<const unsigned char*>(message.data());
  // A legacy "Ed" signature covers the raw message bytes, so the whole message must be in memory.
  if (crypto_sign_verify_detached(signature.signature.data(), data, message.size(), key.key.data()) != 0)
    return std::string("signature doesn't verify");
  return verify_global(key, signature);
}

}  // namespace velmora::minisign

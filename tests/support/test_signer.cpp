/*
 * Makes minisign-style keys and signatures with libsodium's Ed25519. sign() signs the message,
 * then signs that signature plus the trusted comment. Each binary line is a two-letter tag, the
 * 8-byte key id, and the key or signature, base64 encoded.
 */
#include "support/test_signer.hpp"

#include <sodium.h>

#include <stdexcept>
#include <vector>

namespace velmora::test {

TestSigner::TestSigner() {
  // sodium_init must succeed before any other libsodium call, and repeated calls are harmless.
  if (sodium_init() < 0) throw std::runtime_error("libsodium could not be initialised");
  crypto_sign_keypair(public_key_.data(), secret_key_.data());
  randombytes_buf(key_id_.data(), key_id_.size());
}

TestSigner::TestSigner(const std::array<std::uint8_t, 32>& seed, const std::array<std::uint8_t, 8>& key_id)
    : key_id_(key_id) {
  if (sodium_init() < 0) throw std::runtime_error("libsodium could not be initialised");
  crypto_sign_seed_keypair(public_key_.data(), secret_key_.data(), seed.data());
}

std::string base64(std::string_view bytes) {
  std::string out(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  // sodium_base64_encoded_len counts the NUL. For example, 3 bytes give 5, which is trimmed to 4.
  out.resize(out.size() - 1);  // the terminating NUL
  return out;
}

namespace {

std::string_view as_text(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

}  // namespace

std::string TestSigner::public_key_text() const {
  std::string raw = "Ed";
  raw += as_text(key_id_.data(), key_id_.size());
  raw += as_text(public_key_.data(), public_key_.size());
  return "untrusted comment: minisign public key of a test\n" + base64(raw) + "\n";
}

std::string TestSigner::sign(std::string_view message, std::string_view trusted_comment, bool prehashed) const {
  std::array<unsigned char, 64> signature{};
  const auto* data = reinterpret_cast<const unsigned char*>(message.data());
  if (prehashed) {
    std::array<unsigned char, crypto_generichash_BYTES_MAX> hash{};
    // Prehashed signing signs a 64-byte BLAKE2b hash of the message instead, and the tag becomes
    // ED.
    crypto_generichash(hash.data(), hash.size(), data, message.size(), nullptr, 0);
    crypto_sign_detached(signature.data(), nullptr, hash.data(), hash.size(), secret_key_.data());
  } else {
    crypto_sign_detached(signature.data(), nullptr, data, message.size(), secret_key_.data());
  }
  std::vector<unsigned char> global_input(signature.begin(), signature.end());
  global_input.insert(global_input.end(), trusted_comment.begin(), trusted_comment.end());
  std::array<unsigned char, 64> global{};
  // The global signature covers the message signature followed by the trusted comment, so altering
  // the comment breaks it.
  crypto_sign_detached(global.data(), nullptr, global_input.data(), global_input.size(), secret_key_.data());

  std::string line = prehashed ? "ED" : "Ed";
  line += as_text(key_id_.data(), key_id_.size());
  line += as_text(signature.data(), signature.size());
  return "untrusted comment: signature from a test key\n" + base64(line) +
         "\ntrusted comment: " + std::string(trusted_comment) + "\n" + base64(as_text(global.data(), global.size())) +
         "\n";
}

}  // namespace velmora::test

#pragma once
#include <sodium.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/require.hpp"
#include "util/minisign.hpp"

// A minisign key pair derived from a fixed seed, so that seed corpora can hold signatures that
// verify, and the writers of the key and signature texts (the inverse of the minisign readers).
namespace velmora::fuzz {

inline std::string base64_of(std::string_view bytes) {
  std::string out(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);  // the terminating NUL
  return out;
}

template <std::size_t N>
std::string_view bytes_of(const std::array<std::uint8_t, N>& a) {
  return {reinterpret_cast<const char*>(a.data()), N};
}

inline std::string public_key_text(const minisign::PublicKey& key) {
  return std::string("untrusted comment: minisign public key of the fuzz key\n") +
         base64_of("Ed" + std::string(bytes_of(key.key_id)) + std::string(bytes_of(key.key))) + "\n";
}

inline std::string signature_text(const minisign::Signature& s) {
  const std::string line =
      std::string(s.prehashed ? "ED" : "Ed") + std::string(bytes_of(s.key_id)) + std::string(bytes_of(s.signature));
  // Carriage returns before each line feed, so a comment that ends in one survives the reader.
  return "untrusted comment: signature\r\n" + base64_of(line) + "\r\ntrusted comment: " + s.trusted_comment + "\r\n" +
         base64_of(bytes_of(s.global_signature)) + "\r\n";
}

inline bool same_signature(const minisign::Signature& a, const minisign::Signature& b) {
  return a.prehashed == b.prehashed && a.key_id == b.key_id && a.signature == b.signature &&
         a.trusted_comment == b.trusted_comment && a.global_signature == b.global_signature;
}

class FixedKey {
 public:
  // `seed_byte` picks one of several fixed keys (the remote configuration refuses the update key).
  explicit FixedKey(std::uint8_t seed_byte = 7) {
    require(sodium_init() >= 0, "libsodium starts");
    std::array<unsigned char, crypto_sign_SEEDBYTES> seed{};
    seed.fill(seed_byte);
    crypto_sign_seed_keypair(key_.key.data(), secret_.data(), seed.data());
    key_.key_id.fill(static_cast<std::uint8_t>(seed_byte + 0x30));
  }

  const minisign::PublicKey& key() const { return key_; }
  std::string key_base64() const { return base64_of(public_key_text(key_)); }

  minisign::Signature sign(std::string_view message, std::string_view trusted_comment, bool prehashed = true) const {
    minisign::Signature s;
    s.prehashed = prehashed;
    s.key_id = key_.key_id;
    s.trusted_comment = std::string(trusted_comment);
    const auto* data = reinterpret_cast<const unsigned char*>(message.data());
    if (prehashed) {
      std::array<unsigned char, crypto_generichash_BYTES_MAX> hash{};
      crypto_generichash(hash.data(), hash.size(), data, message.size(), nullptr, 0);
      crypto_sign_detached(s.signature.data(), nullptr, hash.data(), hash.size(), secret_.data());
    } else {
      crypto_sign_detached(s.signature.data(), nullptr, data, message.size(), secret_.data());
    }
    std::vector<unsigned char> global(s.signature.begin(), s.signature.end());
    global.insert(global.end(), s.trusted_comment.begin(), s.trusted_comment.end());
    crypto_sign_detached(s.global_signature.data(), nullptr, global.data(), global.size(), secret_.data());
    return s;
  }

 private:
  minisign::PublicKey key_;
  std::array<unsigned char, crypto_sign_SECRETKEYBYTES> secret_{};
};

// The input cut at its first NUL byte: the text before it, and the rest when there is one.
struct TwoParts {
  std::string_view first;
  std::optional<std::string_view> second;
};
inline TwoParts cut_at_nul(std::string_view input) {
  const auto nul = input.find('\0');
  if (nul == std::string_view::npos) return {input, std::nullopt};
  return {input.substr(0, nul), input.substr(nul + 1)};
}

}  // namespace velmora::fuzz

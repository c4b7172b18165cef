#pragma once
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "util/result.hpp"

// Detached minisign signatures (Ed25519), checked with libsodium: the signed remote configuration
// and the updates each trust a key of their own.
namespace velmora::minisign {

using KeyId = std::array<std::uint8_t, 8>;

struct PublicKey {
  KeyId key_id{};
  std::array<std::uint8_t, 32> key{};
};

struct Signature {
  // "ED": over the BLAKE2b-512 hash of the message; "Ed" (legacy): over the message itself.
  bool prehashed = true;
  KeyId key_id{};
  std::array<std::uint8_t, 64> signature{};
  std::string trusted_comment;                      // the text after "trusted comment: "
  std::array<std::uint8_t, 64> global_signature{};  // over `signature` followed by the trusted comment
};

enum class Legacy { Refused, Accepted };

// The two-line public-key text: an untrusted comment, then the base64 key line. A final line feed
// and carriage returns before line feeds are allowed.
Result<PublicKey, std::string> read_public_key(std::string_view text);

// The four-line signature text: untrusted comment, base64 signature line, trusted comment, base64
// global signature line.
Result<Signature, std::string> read_signature(std::string_view text);

// Checks the key id, the signature over `message` and the global signature over the trusted comment.
Result<void, std::string> verify(const PublicKey& key, const Signature& signature, std::string_view message,
                                 Legacy legacy);

using Digest = std::array<std::uint8_t, 64>;

// The BLAKE2b-512 hash a prehashed ("ED") signature covers, taken piece by piece, so a message too
// large to hold can be checked as it passes.
class Prehash {
 public:
  Prehash();
  ~Prehash();
  Prehash(Prehash&&) noexcept;
  Prehash& operator=(Prehash&&) noexcept;
  void update(std::string_view piece);
  // The hash of everything given so far; the hasher is used up.
  Digest finish();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// verify() for a prehashed signature, given the message's hash; a legacy signature is refused.
Result<void, std::string> verify_prehashed(const PublicKey& key, const Signature& signature, const Digest& digest);

}  // namespace velmora::minisign

#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace velmora::test {

// A minisign key pair made at test time, producing the texts the minisign tool writes.
class TestSigner {
 public:
  TestSigner();
  // The same key pair every time for one seed: for a build that carries its public key (the e2e
  // preset's update key).
  TestSigner(const std::array<std::uint8_t, 32>& seed, const std::array<std::uint8_t, 8>& key_id);

  // "untrusted comment: ...\n<base64 key line>\n".
  std::string public_key_text() const;
  // The four-line signature text; `prehashed` false gives the legacy form.
  std::string sign(std::string_view message, std::string_view trusted_comment = "timestamp:1700000000",
                   bool prehashed = true) const;

 private:
  std::array<std::uint8_t, 8> key_id_{};
  std::array<std::uint8_t, 32> public_key_{};
  std::array<std::uint8_t, 64> secret_key_{};
};

// Standard base64 with padding.
std::string base64(std::string_view bytes);

}  // namespace velmora::test

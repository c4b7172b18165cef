#pragma once
#include <string>
#include <string_view>

#include "fuzz/fixed_key.hpp"
#include "fuzz/require.hpp"
#include "util/minisign.hpp"

// What must hold for any minisign public-key or signature text, and for the check of a signature
// with a fixed key. Shared by the fuzz target and the unit test that replays its corpus.
namespace velmora::fuzz {

// The input is read as a key text and as a signature text; the signed message is the part after the
// first NUL byte (the text itself without one).
inline void check_minisign(std::string_view input) {
  static const FixedKey signer;
  const auto [text, tail] = cut_at_nul(input);
  const std::string_view message = tail.value_or(text);

  if (const auto key = minisign::read_public_key(text)) {
    const auto again = minisign::read_public_key(public_key_text(*key));
    require(again.ok() && again->key_id == key->key_id && again->key == key->key, "a key reads back the same");
  }

  const auto signature = minisign::read_signature(text);
  if (!signature) return;
  require(signature->trusted_comment.find('\n') == std::string::npos, "a trusted comment is one line");
  const auto again = minisign::read_signature(signature_text(*signature));
  require(again.ok() && same_signature(*again, *signature), "a signature reads back the same");

  const auto legacy_too = minisign::verify(signer.key(), *signature, message, minisign::Legacy::Accepted);
  const auto strict = minisign::verify(signer.key(), *signature, message, minisign::Legacy::Refused);
  require(!strict || (legacy_too && signature->prehashed), "the strict check is the stricter");
  require(!legacy_too || signature->key_id == signer.key().key_id, "only the key's own id verifies");
  if (signature->key_id != signer.key().key_id)
    require(!legacy_too && legacy_too.error() == "signed by another key", "another key's id is named");

  // The same comment and form signed by the key verify; a changed comment or the legacy form where
  // it is refused do not.
  auto ours = signer.sign(message, signature->trusted_comment, signature->prehashed);
  require(minisign::verify(signer.key(), ours, message, minisign::Legacy::Accepted).ok(), "a true signature verifies");
  const auto parsed = minisign::read_signature(signature_text(ours));
  require(parsed.ok() && minisign::verify(signer.key(), *parsed, message, minisign::Legacy::Accepted).ok(),
          "a true signature verifies from its text");
  if (!signature->prehashed) {
    const auto refused = minisign::verify(signer.key(), ours, message, minisign::Legacy::Refused);
    require(!refused && refused.error() == "legacy signatures are refused", "the legacy form is refused");
  }
  ours.trusted_comment += "x";
  const auto changed = minisign::verify(signer.key(), ours, message, minisign::Legacy::Accepted);
  require(!changed && changed.error() == "trusted comment doesn't verify", "a changed comment is caught");
}

}  // namespace velmora::fuzz

/*
 * Builds the shareable access key from whatever the credential storage holds now.
 */
#include "account/access_key_command.hpp"

#include "account/access_key.hpp"

namespace velmora::account {

Result<std::string> access_key(const CredentialStorage& storage) {
  auto token = storage.load_credentials();
  if (!token) return std::move(token).error();
  if (!*token) return AppError::not_signed_in();
  // A failed links read counts as no links, so the bare token is returned.
  auto links = storage.saved_links().value_or({});
  if (links.empty()) return std::move(**token);
  return encode_access_key(**token, links);
}

}  // namespace velmora::account

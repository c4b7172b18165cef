#pragma once
#include <string>

#include "account/credential_storage.hpp"
#include "util/result.hpp"

namespace velmora::account {

// The user's access key from the stored credentials: the bare token when no links are stored, else
// the long key of the token and every stored link. NotSignedIn without a token.
Result<std::string> access_key(const CredentialStorage& storage);

}  // namespace velmora::account

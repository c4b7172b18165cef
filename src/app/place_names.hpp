#pragma once
#include <string>
#include <vector>

#include "account/credential_storage.hpp"

namespace velmora {

// The place names of the stored links, first seen first, without duplicates; empty when the links
// cannot be read.
std::vector<std::string> place_names(const account::CredentialStorage& storage);

}  // namespace velmora

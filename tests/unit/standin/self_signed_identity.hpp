#pragma once
#include <string>

namespace velmora::testing {

// A certificate for one host name that is its own authority, and its key, both PEM.
struct TlsIdentity {
  std::string certificate_pem;
  std::string private_key_pem;
};

TlsIdentity self_signed_identity(const std::string& host);

}  // namespace velmora::testing

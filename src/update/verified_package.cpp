#include "update/verified_package.hpp"

#include "update/manifest.hpp"

namespace velmora::update {

Result<VerifiedPackage, std::string> verify_package(std::string bytes, const minisign::PublicKey& key,
                                                    const minisign::Signature& signature, std::string_view file_name) {
  if (auto checked = minisign::verify(key, signature, bytes, minisign::Legacy::Refused); !checked)
    return "bad signature: " + checked.error();
  // Checked only now: the trusted comment means something once its global signature holds.
  auto named = signed_file_name(signature.trusted_comment);
  if (!named) return fail(std::string("the signature names no file"));
  if (*named != file_name) return "the signature is for " + *named + ", not " + std::string(file_name);
  return VerifiedPackage(std::move(bytes), std::string(file_name));
}

}  // namespace velmora::update

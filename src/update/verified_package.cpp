/*
 * IncomingPackage writes the package into a memfd created with sealing allowed, and each append
 * both writes the piece and feeds the hash, so the hash covers exactly what was written.
 * verify_package takes ownership of the package, seals the file against further change, and checks
 * the prehashed minisign signature. It then requires the signed trusted comment to name the
 * expected file, and only then moves the descriptor into a VerifiedPackage.
 */
#include "update/verified_package.hpp"

#include <fcntl.h>
#include <sys/mman.h>

#include <cerrno>
#include <cstring>

#include "update/manifest.hpp"
#include "util/write_all.hpp"

namespace velmora::update {

Result<IncomingPackage, std::string> IncomingPackage::open() {
  // MFD_ALLOW_SEALING is required for the F_ADD_SEALS call in verify_package; MFD_CLOEXEC keeps
  // the descriptor out of child processes.
  platform::UniqueFd fd(::memfd_create("velmora-update", MFD_CLOEXEC | MFD_ALLOW_SEALING));
  if (!fd) return fail("couldn't hold the package: " + os_error_text(errno));
  return IncomingPackage(std::move(fd));
}

Result<void, std::string> IncomingPackage::append(std::string_view piece) {
  // The hash and the size advance only after a successful write.
  if (!write_all(fd_.get(), piece)) return "couldn't hold the package: " + os_error_text(errno);
  hash_.update(piece);
  size_ += piece.size();
  return {};
}

Result<VerifiedPackage, std::string> verify_package(IncomingPackage package, const minisign::PublicKey& key,
                                                    const minisign::Signature& signature, std::string_view file_name) {
  // After these seals the file can be neither written, grown nor shrunk, and F_SEAL_SEAL stops the
  // seal set itself from changing.
  if (::fcntl(package.fd_.get(), F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL) != 0)
    return fail("couldn't seal the package: " + os_error_text(errno));
  // Hashed as written and checked only once sealed: the bytes checked are the bytes kept.
  if (auto checked = minisign::verify_prehashed(key, signature, package.hash_.finish()); !checked)
    return "bad signature: " + checked.error();
  // Checked only now: the trusted comment means something once its global signature holds.
  auto named = signed_file_name(signature.trusted_comment);
  if (!named) return fail(std::string("the signature names no file"));
  // For example, a signature naming one release's file fails against an offer pointing at another,
  // even when the signature itself is valid.
  if (*named != file_name) return "the signature is for " + *named + ", not " + std::string(file_name);
  return VerifiedPackage(std::move(package.fd_), package.size_, std::string(file_name));
}

}  // namespace velmora::update

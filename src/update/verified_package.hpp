#pragma once
#include <cstddef>
#include <string>
#include <string_view>

#include "platform/unique_fd.hpp"
#include "util/minisign.hpp"
#include "util/result.hpp"

namespace velmora::update {

class VerifiedPackage;

// A package as it arrives: written into an in-memory file (never held whole in the process's own
// memory) and hashed on the way, for the prehashed signature.
class IncomingPackage {
 public:
  static Result<IncomingPackage, std::string> open();
  IncomingPackage(IncomingPackage&&) = default;
  IncomingPackage& operator=(IncomingPackage&&) = default;

  Result<void, std::string> append(std::string_view piece);
  std::size_t size() const { return size_; }

 private:
  friend Result<VerifiedPackage, std::string> verify_package(IncomingPackage package, const minisign::PublicKey& key,
                                                             const minisign::Signature& signature,
                                                             std::string_view file_name);
  explicit IncomingPackage(platform::UniqueFd fd) : fd_(std::move(fd)) {}

  platform::UniqueFd fd_;
  minisign::Prehash hash_;
  std::size_t size_ = 0;
};

// Package bytes whose minisign signature has been checked against the update key and whose signed
// trusted comment names the file the manifest pointed at, in a sealed in-memory file: once sealed
// nobody, the client included, can change it. Only verify_package makes one, so nothing can hand
// unchecked bytes to the installer.
class VerifiedPackage {
 public:
  VerifiedPackage(VerifiedPackage&&) = default;
  VerifiedPackage& operator=(VerifiedPackage&&) = default;

  // The sealed file; its offset is not the start, read it with pread or mmap.
  int fd() const { return fd_.get(); }
  std::size_t size() const { return size_; }
  const std::string& file_name() const { return file_name_; }

 private:
  friend Result<VerifiedPackage, std::string> verify_package(IncomingPackage package, const minisign::PublicKey& key,
                                                             const minisign::Signature& signature,
                                                             std::string_view file_name);
  VerifiedPackage(platform::UniqueFd fd, std::size_t size, std::string file_name)
      : fd_(std::move(fd)), size_(size), file_name_(std::move(file_name)) {}

  platform::UniqueFd fd_;
  std::size_t size_ = 0;
  std::string file_name_;
};

// Seals the package, downloaded as `file_name`, and checks it against the signature the manifest gave.
Result<VerifiedPackage, std::string> verify_package(IncomingPackage package, const minisign::PublicKey& key,
                                                    const minisign::Signature& signature, std::string_view file_name);

}  // namespace velmora::update

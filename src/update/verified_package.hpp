#pragma once
#include <string>
#include <string_view>

#include "util/minisign.hpp"
#include "util/result.hpp"

namespace velmora::update {

// Package bytes whose minisign signature has been checked against the update key and whose signed
// trusted comment names the file the manifest pointed at. Only verify_package makes one, so nothing
// can hand unchecked bytes to the installer.
class VerifiedPackage {
 public:
  VerifiedPackage(VerifiedPackage&&) = default;
  VerifiedPackage& operator=(VerifiedPackage&&) = default;

  const std::string& bytes() const { return bytes_; }
  const std::string& file_name() const { return file_name_; }

 private:
  friend Result<VerifiedPackage, std::string> verify_package(std::string bytes, const minisign::PublicKey& key,
                                                             const minisign::Signature& signature,
                                                             std::string_view file_name);
  VerifiedPackage(std::string bytes, std::string file_name)
      : bytes_(std::move(bytes)), file_name_(std::move(file_name)) {}

  std::string bytes_;
  std::string file_name_;
};

// Checks `bytes`, downloaded as `file_name`, against the signature the manifest gave.
Result<VerifiedPackage, std::string> verify_package(std::string bytes, const minisign::PublicKey& key,
                                                    const minisign::Signature& signature, std::string_view file_name);

}  // namespace velmora::update

#pragma once
#include <cstddef>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>

#include "util/result.hpp"

namespace velmora::platform {

// The system's store of generic credentials for the current user, addressed by target name.
struct CredentialError {
  enum class Kind { NotFound, Failed };
  Kind kind;
  std::string text;  // the store's own wording; never holds a secret
  bool not_found() const { return kind == Kind::NotFound; }
};

template <class T>
using CredentialResult = Result<T, CredentialError>;

// The store keeps a secret as UTF-16 and takes at most this many bytes of it (1280 code units);
// a longer value is refused like any other write failure.
inline constexpr std::size_t max_credential_secret_bytes = 2560;

// Bytes a UTF-8 text takes once stored as UTF-16 little-endian.
std::size_t utf16_secret_bytes(std::string_view utf8);

class CredentialStore {
 public:
  virtual ~CredentialStore() = default;
  // Checks that the target name can address an entry, before any get, set or delete.
  virtual CredentialResult<void> open(std::string_view target) = 0;
  virtual CredentialResult<std::string> get(std::string_view target) = 0;
  virtual CredentialResult<void> set(std::string_view target, std::string_view user_name, std::string_view secret) = 0;
  virtual CredentialResult<void> remove(std::string_view target) = 0;
};

enum class CredentialOp { Open, Get, Set, Remove };

// The stand-in of the system store: generic credentials kept in one private file (0600) in a folder
// the caller gives (created 0700 when missing). It enforces the real store's secret size limit and
// can be told to refuse each operation, so that the callers' fallbacks are exercised for real.
class FileCredentialStore final : public CredentialStore {
 public:
  explicit FileCredentialStore(std::filesystem::path folder);

  CredentialResult<void> open(std::string_view target) override;
  CredentialResult<std::string> get(std::string_view target) override;
  CredentialResult<void> set(std::string_view target, std::string_view user_name, std::string_view secret) override;
  CredentialResult<void> remove(std::string_view target) override;

  // From now on, the operation fails with a store error (not "not found").
  void refuse(CredentialOp op, bool refused = true);
  const std::filesystem::path& file() const { return file_; }

 private:
  bool refused(CredentialOp op) const;

  std::filesystem::path folder_;
  std::filesystem::path file_;
  mutable std::mutex mutex_;
  unsigned refused_ = 0;
};

}  // namespace velmora::platform

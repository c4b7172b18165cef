#pragma once
#include <filesystem>
#include <optional>
#include <string>

#include "platform/registry.hpp"
#include "platform/unique_fd.hpp"

namespace velmora::platform::detail {

// Holds the registry store's lock, the file "<store>.lock", for the duration of one operation, within
// the wait limit of the calling thread (RegistryWaitLimit). The lock file holds nothing: anything but a
// plain file at its path (a folder, a link of any kind, a FIFO) is set aside and a fresh one made, a
// link never followed, so that damage there cannot fail every call for good.
class StoreLock {
 public:
  // `unusable`, when not empty, is why the store cannot be used at all: the lock then fails with it.
  StoreLock(const std::filesystem::path& store, const std::string& unusable);
  ~StoreLock();
  StoreLock(const StoreLock&) = delete;
  StoreLock& operator=(const StoreLock&) = delete;

  const std::optional<RegError>& error() const { return error_; }

 private:
  UniqueFd fd_;
  std::optional<RegError> error_;
};

}  // namespace velmora::platform::detail

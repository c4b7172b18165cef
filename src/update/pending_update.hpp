#pragma once
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "util/minisign.hpp"

namespace velmora {

// An update the updater offered and has not installed yet. The commands read only `version` and
// `notes`; the rest is the updater's own, for the download.
struct AvailableUpdate {
  std::string version;
  std::optional<std::string> notes;
  std::string package_url;
  std::string file_name;  // the last part of the package's address, which names the version
  minisign::Signature signature;
  std::string proxy;  // the local proxy the check went through; the download takes the same way
};

// Managed slot filled by check_update and emptied by install_update. The lock is held only to swap
// or take the content, never across a wait.
class PendingUpdate {
 public:
  void replace(std::optional<AvailableUpdate> update) {
    std::lock_guard lock(mutex_);
    update_ = std::move(update);
  }
  std::optional<AvailableUpdate> take() {
    std::lock_guard lock(mutex_);
    return std::exchange(update_, std::nullopt);
  }
  std::optional<AvailableUpdate> peek() const {
    std::lock_guard lock(mutex_);
    return update_;
  }

 private:
  mutable std::mutex mutex_;
  std::optional<AvailableUpdate> update_;
};

}  // namespace velmora

#pragma once
#include <mutex>
#include <optional>
#include <string>
#include <utility>

namespace velmora::update {

// Why the last install failed, when the installer had to start this (old) client again: found at
// start-up, shown by the update section until another install begins.
class InstallFailure {
 public:
  void set(std::optional<std::string> reason) {
    std::lock_guard lock(mutex_);
    reason_ = std::move(reason);
  }
  std::optional<std::string> get() const {
    std::lock_guard lock(mutex_);
    return reason_;
  }

 private:
  mutable std::mutex mutex_;
  std::optional<std::string> reason_;
};

}  // namespace velmora::update

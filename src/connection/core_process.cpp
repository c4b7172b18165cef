/*
 * Owns one launched core: the process handle, the configuration file written for it, the flags
 * shared with its watcher and its launch number. Stop, destruction and move assignment each end
 * the core first, so a replaced or dropped core never keeps running.
 */
#include "connection/core_process.hpp"

namespace velmora {

CoreProcess::CoreProcess(std::filesystem::path config_path, std::shared_ptr<platform::Child> child,
                         std::shared_ptr<CoreFlags> flags, std::uint64_t launch)
    : config_path_(std::move(config_path)), child_(std::move(child)), flags_(std::move(flags)), launch_(launch) {}

CoreProcess& CoreProcess::operator=(CoreProcess&& other) noexcept {
  if (this != &other) {
    // The core this object holds is ended before another's is taken, or it would run on with no
    // owner.
    stop();
    config_path_ = std::move(other.config_path_);
    child_ = std::move(other.child_);
    flags_ = std::move(other.flags_);
    launch_ = other.launch_;
  }
  return *this;
}

void CoreProcess::stop() {
  if (!child_) return;
  // Raised before the kill so the watcher reads the coming exit as asked for.
  if (flags_) flags_->stopping.store(true);
  (void)child_->kill();
  // Emptying the handle makes any later call return at the first check.
  child_.reset();
  std::error_code ignored;
  // A missing or locked file is ignored, so stopping never fails.
  std::filesystem::remove(config_path_, ignored);
}

}  // namespace velmora

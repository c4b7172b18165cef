#pragma once
#include <mutex>
#include <optional>
#include <string>
#include <utility>

namespace velmora {

// Why start-up could not switch off a full device session an earlier run left running, kept for the
// rest of the run: the page that began to listen only after `velmora:disconnect-failed` was sent
// learns it here. A later failure replaces an earlier one, as each event replaces the page's line, so
// a page that asks shows what one that heard every event shows.
class RestoreFailure {
 public:
  void set(std::string text) {
    std::lock_guard lock(mutex_);
    text_ = std::move(text);
  }
  std::optional<std::string> get() const {
    std::lock_guard lock(mutex_);
    return text_;
  }

 private:
  mutable std::mutex mutex_;
  std::optional<std::string> text_;
};

}  // namespace velmora

#include "connection/full_device/pending_starts.hpp"

#include <algorithm>

namespace velmora::full_device {

std::shared_ptr<PendingStarts::Start> PendingStarts::begin(std::shared_ptr<SessionEnd> end) {
  auto start = std::make_shared<Start>();
  start->end = std::move(end);
  std::lock_guard lock(mutex_);
  starts_.push_back(start);
  return start;
}

void PendingStarts::end(const std::shared_ptr<Start>& start) {
  std::lock_guard lock(mutex_);
  starts_.erase(std::remove(starts_.begin(), starts_.end(), start), starts_.end());
}

void PendingStarts::prompt_opened(Start& start, std::shared_ptr<platform::Child> prompt) {
  std::lock_guard lock(start.mutex);
  if (start.withdrawn()) (void)prompt->kill();
  start.prompt = std::move(prompt);
}

void PendingStarts::cancel_all() {
  std::vector<std::shared_ptr<Start>> starts;
  {
    std::lock_guard lock(mutex_);
    starts = starts_;
  }
  for (const auto& start : starts) {
    std::lock_guard lock(start->mutex);
    start->cancelled.store(true);
    if (start->prompt) (void)start->prompt->kill();
  }
}

}  // namespace velmora::full_device

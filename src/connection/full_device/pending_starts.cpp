#include "connection/full_device/pending_starts.hpp"

#include <algorithm>

#include "connection/full_device/stop_file.hpp"

namespace velmora::full_device {

std::shared_ptr<PendingStarts::Start> PendingStarts::begin(std::shared_ptr<SessionEnd> end, FullDeviceSession helper) {
  auto start = std::make_shared<Start>();
  start->end = std::move(end);
  start->helper = std::move(helper);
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
  if (start.withdrawn()) {
    (void)prompt->kill();
    (void)write_stop_file(start.helper);
  }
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
    if (!start->prompt) continue;
    (void)start->prompt->kill();
    (void)write_stop_file(start->helper);
  }
}

HelperStart::HelperStart(std::shared_ptr<PendingStarts> pending, std::shared_ptr<SessionEnd> end,
                         FullDeviceSession helper)
    : pending_(std::move(pending)), start_(pending_->begin(std::move(end), std::move(helper))) {}

HelperStart::HelperStart(HelperStart&& other) noexcept
    : pending_(std::move(other.pending_)), start_(std::move(other.start_)), consented_(other.consented_) {}

HelperStart& HelperStart::operator=(HelperStart&& other) noexcept {
  if (this == &other) return *this;
  release();
  pending_ = std::move(other.pending_);
  start_ = std::move(other.start_);
  consented_ = other.consented_;
  return *this;
}

HelperStart::~HelperStart() { release(); }

void HelperStart::release() {
  if (!start_) return;
  // Written before it stops counting, so a withdrawal never finds it neither counted nor told.
  if (consented_) (void)write_stop_file(start_->helper);
  pending_->end(start_);
  start_.reset();
}

FullDeviceSession HelperStart::hand_over() {
  FullDeviceSession helper = start_->helper;
  pending_->end(start_);
  start_.reset();
  return helper;
}

}  // namespace velmora::full_device

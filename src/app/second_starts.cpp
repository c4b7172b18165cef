/*
 * Keeps a request that arrives before ready() as a flag and answers it once ready() supplies the
 * callback; close() drops both. The callback runs with the mutex held.
 */
#include "app/second_starts.hpp"

namespace velmora {

void SecondStarts::fire() {
  std::lock_guard lock(mutex_);
  if (show_)
    show_();
  else if (!closed_)
    pending_ = true;
}

void SecondStarts::ready(std::function<void()> show) {
  std::lock_guard lock(mutex_);
  if (closed_) return;
  show_ = std::move(show);
  if (pending_) show_();
  pending_ = false;
}

void SecondStarts::close() {
  std::lock_guard lock(mutex_);
  closed_ = true;
  pending_ = false;
  show_ = nullptr;
}

}  // namespace velmora

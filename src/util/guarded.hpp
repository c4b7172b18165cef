#pragma once
#include <mutex>
#include <utility>

namespace velmora {

// One value behind a lock of its own: read as a copy, replaced whole, or read and updated in one hold.
// Nothing but the function given to with() runs under the lock, so it must not wait or log.
template <class T>
class Guarded {
 public:
  Guarded() = default;
  explicit Guarded(T value) : value_(std::move(value)) {}

  T get() const {
    std::lock_guard lock(mutex_);
    return value_;
  }

  void set(T value) {
    std::lock_guard lock(mutex_);
    value_ = std::move(value);
  }

  // Calls f with the value under the lock and returns f's result by value, so no reference to the
  // value outlives the hold.
  template <class F>
  auto with(F&& f) {
    std::lock_guard lock(mutex_);
    return std::forward<F>(f)(value_);
  }
  template <class F>
  auto with(F&& f) const {
    std::lock_guard lock(mutex_);
    return std::forward<F>(f)(value_);
  }

 private:
  mutable std::mutex mutex_;
  T value_{};
};

}  // namespace velmora

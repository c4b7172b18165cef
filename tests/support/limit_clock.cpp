/*
 * Keeps every pending sleep in one State shared under a mutex. start_sleep records each sleep
 * under a fresh id and its length. run_out, close and the cancellation handler each take matching
 * sleeps out under the lock, then complete them after releasing it. The State is held through a
 * shared_ptr so that cancellation handlers can reach it through a weak_ptr even after the clock is
 * gone.
 */
#include "support/limit_clock.hpp"

#include <boost/asio/error.hpp>
#include <map>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace velmora::test {

using SleepCompletion = Completion<boost::system::error_code>;

// Kept apart from the clock so a CancelSleep can outlive the clock and find out, through its
// weak_ptr, that nothing is left to cancel.
struct LimitClock::State {
  mutable std::mutex mutex;
  std::uint64_t next_id = 0;
  bool closed = false;
  // Counts every sleep begun per length and is never decremented. `sleeping` holds only those
  // still waiting, keyed by rising id, so sleeps end in start order.
  std::map<Duration, std::size_t> started;
  // By start order.
  std::map<std::uint64_t, std::pair<Duration, SleepCompletion>> sleeping;
};

// Installed in a sleep's cancellation slot; it may run after the sleep completed and then does nothing.
struct LimitClock::CancelSleep {
  std::weak_ptr<State> weak;
  std::uint64_t id;

  void operator()(boost::asio::cancellation_type_t) const {
    auto state = weak.lock();
    if (!state) return;
    std::optional<SleepCompletion> done;
    {
      std::lock_guard lock(state->mutex);
      auto it = state->sleeping.find(id);
      // The sleep was already ended by run_out, close or an earlier cancel, so there is nothing to
      // complete.
      if (it == state->sleeping.end()) return;
      // Moved out and run after the lock is released, so a completion that calls back into the
      // clock does not lock the mutex twice.
      done.emplace(std::move(it->second.second));
      state->sleeping.erase(it);
    }
    (*done)(boost::asio::error::operation_aborted);
  }
};

LimitClock::LimitClock(boost::asio::any_io_executor executor)
    : Timers(std::move(executor)), state_(std::make_shared<State>()) {}

LimitClock::~LimitClock() { close(); }

void LimitClock::close() {
  std::map<std::uint64_t, std::pair<Duration, SleepCompletion>> pending;
  {
    std::lock_guard lock(state_->mutex);
    // Set under the same lock as the swap, so a sleep started afterwards sees `closed` and ends at
    // once rather than landing in a map nobody empties.
    state_->closed = true;
    pending.swap(state_->sleeping);
  }
  for (auto& [id, sleep] : pending) sleep.second(boost::asio::error::operation_aborted);
}

// Always the default time point: time never advances.
runtime::Timers::TimePoint LimitClock::now() const { return TimePoint{}; }

std::size_t LimitClock::started(Duration length) const {
  std::lock_guard lock(state_->mutex);
  auto it = state_->started.find(length);
  return it == state_->started.end() ? 0 : it->second;
}

std::size_t LimitClock::waiting(Duration length) const {
  std::lock_guard lock(state_->mutex);
  std::size_t count = 0;
  for (const auto& [id, sleep] : state_->sleeping)
    if (sleep.first == length) ++count;
  return count;
}

void LimitClock::run_out(Duration length) {
  std::vector<SleepCompletion> due;
  {
    std::lock_guard lock(state_->mutex);
    for (auto it = state_->sleeping.begin(); it != state_->sleeping.end();) {
      if (it->second.first != length) {
        ++it;
        continue;
      }
      // For example, with sleeps of 5s, 1s and 5s (ids 0, 1, 2), run_out(5s) completes 0 and then
      // 2 with success, and 1 keeps waiting.
      due.push_back(std::move(it->second.second));
      it = state_->sleeping.erase(it);
    }
  }
  for (auto& done : due) done(boost::system::error_code());
}

void LimitClock::start_sleep(Duration duration, SleepCompletion done, boost::asio::cancellation_slot slot) {
  std::unique_lock lock(state_->mutex);
  if (state_->closed) {
    lock.unlock();
    done(boost::asio::error::operation_aborted);
    return;
  }
  // Zero or negative lengths complete at once with success and are counted neither in `started`
  // nor in `waiting`.
  if (duration <= Duration::zero()) {
    lock.unlock();
    done(boost::system::error_code());
    return;
  }
  ++state_->started[duration];
  const std::uint64_t id = state_->next_id++;
  // Without a connected slot, only run_out or close can end the sleep.
  if (slot.is_connected()) slot.emplace<CancelSleep>(CancelSleep{state_, id});
  state_->sleeping.emplace(id, std::make_pair(duration, std::move(done)));
}

}  // namespace velmora::test

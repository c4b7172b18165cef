/*
 * A test clock whose time moves only through advance(). Every member works on one shared State
 * under one mutex: start_sleep files each pending sleep in a map ordered by deadline and start
 * number, advance() and cancellation take entries out, and the destructor aborts whatever is left.
 * Completions are always moved out under the lock and called only after it is released, so a
 * handler that starts another sleep cannot deadlock. The condition variable is signalled on each
 * change so that test threads blocked in the wait_for_ functions re-check their counts.
 */
#include "runtime/manual_timers.hpp"

#include <boost/asio/error.hpp>
#include <optional>
#include <vector>

namespace velmora::runtime {

using SleepCompletion = Completion<boost::system::error_code>;

struct ManualTimers::State {
  mutable std::mutex mutex;
  mutable std::condition_variable changed;
  TimePoint now{};
  // Breaks ties between equal deadlines, so sleeps due at the same time complete in the order they
  // started.
  std::uint64_t next_id = 0;
  bool closed = false;
  // Keyed by (deadline, start order).
  std::map<std::pair<TimePoint, std::uint64_t>, SleepCompletion> sleeping;
  // Counts per length only ever grow; zero-length sleeps and sleeps refused after close are not
  // counted.
  std::map<Duration, std::size_t> started;
};

// Installed in a sleep's cancellation slot. It may run after the sleep completed (a parallel group
// emits to every member): it then finds nothing to remove and does nothing.
struct ManualTimers::CancelSleep {
  // Weak, so a cancellation arriving after the timers are destroyed finds nothing and returns.
  std::weak_ptr<State> weak;
  std::pair<TimePoint, std::uint64_t> key;

  void operator()(boost::asio::cancellation_type_t) const;
};

void ManualTimers::CancelSleep::operator()(boost::asio::cancellation_type_t) const {
  auto state = weak.lock();
  if (!state) return;
  std::optional<SleepCompletion> done;
  {
    std::lock_guard lock(state->mutex);
    auto it = state->sleeping.find(key);
    if (it == state->sleeping.end()) return;
    done.emplace(std::move(it->second));
    state->sleeping.erase(it);
    state->changed.notify_all();
  }
  (*done)(boost::asio::error::operation_aborted);
}

ManualTimers::ManualTimers(boost::asio::any_io_executor executor)
    : Timers(std::move(executor)), state_(std::make_shared<State>()) {}

ManualTimers::~ManualTimers() {
  std::map<std::pair<TimePoint, std::uint64_t>, SleepCompletion> pending;
  {
    std::lock_guard lock(state_->mutex);
    state_->closed = true;
    pending.swap(state_->sleeping);
  }
  for (auto& [key, done] : pending) done(boost::asio::error::operation_aborted);
}

Timers::TimePoint ManualTimers::now() const {
  std::lock_guard lock(state_->mutex);
  return state_->now;
}

std::chrono::system_clock::time_point ManualTimers::calendar_now() const {
  // Adds the manual time elapsed to the base calendar: after advance(2h), calendar_now is the
  // base's calendar time plus two hours.
  const auto advanced = now().time_since_epoch();
  return Timers::calendar_now() + std::chrono::duration_cast<std::chrono::system_clock::duration>(advanced);
}

void ManualTimers::start_sleep(Duration duration, SleepCompletion done, boost::asio::cancellation_slot slot) {
  std::unique_lock lock(state_->mutex);
  if (state_->closed) {
    lock.unlock();
    done(boost::asio::error::operation_aborted);
    return;
  }
  // A zero or negative sleep succeeds at once, without entering the map or the started counts.
  if (duration <= Duration::zero()) {
    lock.unlock();
    done(boost::system::error_code());
    return;
  }
  ++state_->started[duration];
  auto key = std::make_pair(state_->now + duration, state_->next_id++);
  // Installed before the sleep becomes visible to advance(), so no other thread can complete it while
  // the slot is being written.
  if (slot.is_connected()) slot.emplace<CancelSleep>(CancelSleep{state_, key});
  state_->sleeping.emplace(key, std::move(done));
  state_->changed.notify_all();
}

void ManualTimers::advance(Duration by) {
  std::vector<SleepCompletion> due;
  {
    std::lock_guard lock(state_->mutex);
    state_->now += by;
    // Pairing the new time with UINT64_MAX includes every sleep due exactly now: a 100ms sleep
    // from time 0 has key (100ms, id), which falls before the bound after advance(100ms).
    auto end = state_->sleeping.upper_bound({state_->now, UINT64_MAX});
    for (auto it = state_->sleeping.begin(); it != end; ++it) due.push_back(std::move(it->second));
    state_->sleeping.erase(state_->sleeping.begin(), end);
    state_->changed.notify_all();
  }
  for (auto& done : due) done(boost::system::error_code());
}

std::size_t ManualTimers::sleepers() const {
  std::lock_guard lock(state_->mutex);
  return state_->sleeping.size();
}

bool ManualTimers::wait_for_sleepers(std::size_t count) const {
  std::unique_lock lock(state_->mutex);
  // The 30-second limit is wall time, independent of the manual clock.
  return state_->changed.wait_for(lock, std::chrono::seconds(30), [&] { return state_->sleeping.size() >= count; });
}

std::size_t ManualTimers::started(Duration length) const {
  std::lock_guard lock(state_->mutex);
  const auto found = state_->started.find(length);
  return found == state_->started.end() ? 0 : found->second;
}

bool ManualTimers::wait_for_started(Duration length, std::size_t count) const {
  std::unique_lock lock(state_->mutex);
  return state_->changed.wait_for(lock, std::chrono::seconds(30), [&] {
    const auto found = state_->started.find(length);
    return found != state_->started.end() && found->second >= count;
  });
}

}  // namespace velmora::runtime

#include "runtime/async_mutex.hpp"

#include <boost/asio/error.hpp>
#include <algorithm>
#include <cstdint>
#include <list>
#include <mutex>

namespace velmora::runtime {

using LockCompletion = Completion<boost::system::error_code, AsyncMutex::Guard>;

namespace detail {

struct MutexState {
  struct Waiter {
    std::uint64_t id;
    LockCompletion done;
  };

  std::mutex mutex;
  bool locked = false;
  bool closed = false;
  std::uint64_t next_id = 0;
  std::list<Waiter> waiters;
};

namespace {

// Installed in a waiter's cancellation slot. It may run after the waiter was served (a parallel group
// emits to every member that has not completed yet from its point of view): it then finds nothing.
struct CancelWait {
  std::weak_ptr<MutexState> weak;
  std::uint64_t id;

  void operator()(boost::asio::cancellation_type_t) const {
    auto state = weak.lock();
    if (!state) return;
    std::optional<LockCompletion> done;
    {
      std::lock_guard lock(state->mutex);
      auto it = std::find_if(state->waiters.begin(), state->waiters.end(),
                             [&](const MutexState::Waiter& w) { return w.id == id; });
      if (it == state->waiters.end()) return;
      done.emplace(std::move(it->done));
      state->waiters.erase(it);
    }
    (*done)(boost::asio::error::operation_aborted, AsyncMutex::Guard());
  }
};

}  // namespace
}  // namespace detail

AsyncMutex::Guard& AsyncMutex::Guard::operator=(Guard&& other) noexcept {
  if (this != &other) {
    unlock();
    state_ = std::move(other.state_);
  }
  return *this;
}

void AsyncMutex::Guard::unlock() {
  if (auto state = std::move(state_)) AsyncMutex::release(state);
}

AsyncMutex::AsyncMutex(boost::asio::any_io_executor executor)
    : executor_(std::move(executor)), state_(std::make_shared<detail::MutexState>()) {}

AsyncMutex::~AsyncMutex() {
  std::list<detail::MutexState::Waiter> orphans;
  {
    std::lock_guard lock(state_->mutex);
    state_->closed = true;
    orphans.swap(state_->waiters);
  }
  for (auto& waiter : orphans) waiter.done(boost::asio::error::operation_aborted, Guard());
}

void AsyncMutex::enqueue(const std::shared_ptr<detail::MutexState>& state, LockCompletion done,
                         boost::asio::cancellation_slot slot) {
  std::unique_lock lock(state->mutex);
  if (state->closed) {
    lock.unlock();
    done(boost::asio::error::operation_aborted, Guard());
    return;
  }
  if (!state->locked) {
    state->locked = true;
    lock.unlock();
    done(boost::system::error_code(), Guard(state));
    return;
  }
  std::uint64_t id = state->next_id++;
  // Installed while the waiter is still invisible to other threads, so no unlock can serve it while
  // the slot is being written.
  if (slot.is_connected()) slot.emplace<detail::CancelWait>(detail::CancelWait{state, id});
  state->waiters.push_back({id, std::move(done)});
}

void AsyncMutex::release(const std::shared_ptr<detail::MutexState>& state) {
  std::optional<LockCompletion> next;
  {
    std::lock_guard lock(state->mutex);
    if (state->waiters.empty() || state->closed) {
      state->locked = false;
      return;
    }
    next.emplace(std::move(state->waiters.front().done));
    state->waiters.pop_front();
  }
  // The lock stays taken: it passes to the first waiter without a moment of being free.
  (*next)(boost::system::error_code(), Guard(state));
}

std::optional<AsyncMutex::Guard> AsyncMutex::try_lock() {
  std::lock_guard lock(state_->mutex);
  if (state_->locked) return std::nullopt;
  state_->locked = true;
  return Guard(state_);
}

bool AsyncMutex::is_locked() const {
  std::lock_guard lock(state_->mutex);
  return state_->locked;
}

}  // namespace velmora::runtime

#pragma once
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/error_code.hpp>
#include <memory>
#include <optional>

#include "util/completion.hpp"

namespace velmora::runtime {

namespace detail {
struct MutexState;
}

// A lock for coroutines that may be held across co_await. One holder at a time; waiters are served
// strictly in order of arrival (an unlock hands the lock straight to the first waiter, so a try_lock
// cannot overtake the queue). A waiter can give up through per-operation cancellation and then leaves
// the queue without ever holding the lock. Thread-safe; guards may be released on any thread.
class AsyncMutex {
 public:
  // Ownership of the lock; unlocks on destruction. A default-constructed or moved-from guard owns
  // nothing. A guard may outlive its mutex: releasing it then does nothing.
  class Guard {
   public:
    Guard() = default;
    Guard(Guard&& other) noexcept = default;
    Guard& operator=(Guard&& other) noexcept;
    ~Guard() { unlock(); }

    bool owns_lock() const { return state_ != nullptr; }
    explicit operator bool() const { return owns_lock(); }
    void unlock();

   private:
    friend class AsyncMutex;
    explicit Guard(std::shared_ptr<detail::MutexState> state) : state_(std::move(state)) {}
    std::shared_ptr<detail::MutexState> state_;
  };

  using Signature = void(boost::system::error_code, Guard);

  // Lock operations whose handler has no executor of its own (members of a parallel group) complete
  // on `executor`.
  explicit AsyncMutex(boost::asio::any_io_executor executor);
  // Waiters still queued complete with operation_aborted and an empty guard.
  ~AsyncMutex();
  AsyncMutex(const AsyncMutex&) = delete;
  AsyncMutex& operator=(const AsyncMutex&) = delete;

  // Completes with (error_code, Guard): the guard once the lock is this caller's, or operation_aborted
  // and an empty guard when the wait was cancelled or the mutex destroyed. The completion runs on the
  // handler's executor, never inside async_lock or inside the unlock that handed the lock over.
  template <class Token>
  auto async_lock(Token&& token) {
    return boost::asio::async_initiate<Token, Signature>(
        [state = state_, executor = executor_](auto handler) {
          boost::asio::cancellation_slot slot = boost::asio::get_associated_cancellation_slot(handler);
          enqueue(state, make_completion<boost::system::error_code, Guard>(std::move(handler), executor), slot);
        },
        token);
  }

  // co_await m.lock(): the guard; a cancelled wait throws system_error in the coroutine.
  boost::asio::awaitable<Guard> lock() { return async_lock(boost::asio::use_awaitable); }

  // The lock when it is free right now (and nobody is queued), else nothing.
  std::optional<Guard> try_lock();

  bool is_locked() const;

  const boost::asio::any_io_executor& executor() const { return executor_; }

 private:
  static void enqueue(const std::shared_ptr<detail::MutexState>& state,
                      Completion<boost::system::error_code, Guard> done, boost::asio::cancellation_slot slot);
  static void release(const std::shared_ptr<detail::MutexState>& state);

  boost::asio::any_io_executor executor_;
  std::shared_ptr<detail::MutexState> state_;
};

}  // namespace velmora::runtime

#pragma once
#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <cassert>
#include <utility>

#include "runtime/async_mutex.hpp"

namespace velmora::runtime {

// A value that is only reached through an AsyncMutex guard (the session slot holds
// std::optional<Session> this way). The AsyncLocked must outlive its guards.
template <class T>
class AsyncLocked {
 public:
  class Guard {
   public:
    Guard() = default;
    bool owns_lock() const { return lock_.owns_lock(); }
    explicit operator bool() const { return owns_lock(); }
    T& operator*() const {
      assert(owns_lock());
      return *value_;
    }
    T* operator->() const {
      assert(owns_lock());
      return value_;
    }
    void unlock() { lock_.unlock(); }

   private:
    friend class AsyncLocked;
    Guard(AsyncMutex::Guard lock, T* value) : lock_(std::move(lock)), value_(value) {}
    AsyncMutex::Guard lock_;
    T* value_ = nullptr;
  };

  using Signature = void(boost::system::error_code, Guard);

  // `executor` as for AsyncMutex; the other arguments construct the value.
  template <class... Args>
  explicit AsyncLocked(boost::asio::any_io_executor executor, Args&&... args)
      : mutex_(std::move(executor)), value_(std::forward<Args>(args)...) {}

  // As AsyncMutex::async_lock, completing with a guard that gives access to the value.
  template <class Token>
  auto async_lock(Token&& token) {
    return boost::asio::async_initiate<Token, Signature>(
        [this](auto handler) {
          mutex_.async_lock(WithValue<decltype(handler)>{std::move(handler), &value_, mutex_.executor()});
        },
        token);
  }

  boost::asio::awaitable<Guard> lock() { return async_lock(boost::asio::use_awaitable); }

  std::optional<Guard> try_lock() {
    auto lock = mutex_.try_lock();
    if (!lock) return std::nullopt;
    return Guard(std::move(*lock), &value_);
  }

  bool is_locked() const { return mutex_.is_locked(); }

 private:
  // Turns the mutex's guard into ours, keeping the caller's executor and cancellation slot.
  template <class Handler>
  struct WithValue {
    Handler handler;
    T* value;
    boost::asio::any_io_executor fallback;

    using executor_type = boost::asio::associated_executor_t<Handler, boost::asio::any_io_executor>;
    executor_type get_executor() const noexcept { return boost::asio::get_associated_executor(handler, fallback); }
    using cancellation_slot_type = boost::asio::associated_cancellation_slot_t<Handler>;
    cancellation_slot_type get_cancellation_slot() const noexcept {
      return boost::asio::get_associated_cancellation_slot(handler);
    }

    void operator()(boost::system::error_code ec, AsyncMutex::Guard lock) {
      std::move(handler)(ec, lock ? Guard(std::move(lock), value) : Guard());
    }
  };

  AsyncMutex mutex_;
  T value_;
};

}  // namespace velmora::runtime

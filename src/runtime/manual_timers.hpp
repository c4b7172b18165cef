#pragma once
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <utility>

#include "runtime/timers.hpp"

namespace velmora::runtime {

// A clock that only moves when advance() is called, so time-driven code is tested in milliseconds.
// Sleeps complete on their own handlers' executors, never inside advance(). Thread-safe.
class ManualTimers final : public Timers {
 public:
  explicit ManualTimers(boost::asio::any_io_executor executor);
  ~ManualTimers() override;  // sleeps still pending complete with operation_aborted

  TimePoint now() const override;
  // The system's calendar moved on by every advance() so far: files dated by the system are compared
  // with it, and a test ages them by moving the clock.
  std::chrono::system_clock::time_point calendar_now() const override;

  // Moves the clock forward and completes every sleep due by the new time, earliest first (sleeps
  // due at the same time in the order they started). A sleep started afterwards counts from the new time.
  void advance(Duration by);

  // The number of sleeps waiting for the clock.
  std::size_t sleepers() const;
  // Blocks until at least `count` sleeps are waiting; false when that has not happened within a
  // generous wall-clock limit (a guard against hanging a broken test, not a measurement).
  bool wait_for_sleepers(std::size_t count) const;
  // The sleeps of one length started so far, waiting or not (a limit armed again counts again), and
  // the wait until there are `count` of them, with the same guard.
  std::size_t started(Duration length) const;
  bool wait_for_started(Duration length, std::size_t count) const;

 protected:
  void start_sleep(Duration duration, Completion<boost::system::error_code> done,
                   boost::asio::cancellation_slot slot) override;

 private:
  struct State;
  struct CancelSleep;
  std::shared_ptr<State> state_;
};

}  // namespace velmora::runtime

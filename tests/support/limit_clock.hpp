#pragma once
#include <cstddef>
#include <memory>

#include "runtime/timers.hpp"

namespace velmora::test {

// A clock for time limits that never run out by themselves: every sleep waits until the test runs out
// the limits of its length, so a test decides when a limit ends, after the event it waits for, and no
// result depends on the machine's speed. Its time stands still. Thread-safe.
class LimitClock final : public runtime::Timers {
 public:
  explicit LimitClock(boost::asio::any_io_executor executor);
  ~LimitClock() override;  // closes

  // Ends every sleep waiting with operation_aborted, and every later one at once: for a test's end,
  // while the tasks that sleep can still run.
  void close();

  TimePoint now() const override;

  // Sleeps of this length started so far, and waiting now.
  std::size_t started(Duration length) const;
  std::size_t waiting(Duration length) const;
  // Ends every sleep of this length waiting now, as when its limit runs out; later ones still wait.
  void run_out(Duration length);

 protected:
  void start_sleep(Duration duration, Completion<boost::system::error_code> done,
                   boost::asio::cancellation_slot slot) override;

 private:
  struct State;
  struct CancelSleep;
  std::shared_ptr<State> state_;
};

}  // namespace velmora::test

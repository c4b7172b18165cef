#pragma once
#include "runtime/timers.hpp"

namespace velmora::runtime {

// Real time: std::chrono::steady_clock and Asio steady timers on the given executor.
class SteadyTimers final : public Timers {
 public:
  explicit SteadyTimers(boost::asio::any_io_executor executor) : Timers(std::move(executor)) {}
  TimePoint now() const override { return Clock::now(); }

 protected:
  void start_sleep(Duration duration, Completion<boost::system::error_code> done,
                   boost::asio::cancellation_slot slot) override;
};

}  // namespace velmora::runtime

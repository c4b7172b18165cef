#pragma once
#include <chrono>
#include <cstdint>
#include <optional>

#include "log/debug_state.hpp"
#include "runtime/timers.hpp"

namespace velmora {

// Turns the core's byte counters, read about once a second, into rates and connection totals. The
// counters start again at 0 when the core is replaced within a connection; what they had counted is
// carried over so the totals keep growing. The readings are timed on the runtime's clock, the one
// the monitor's ticks sleep on.
class TrafficMeter {
 public:
  using TimePoint = runtime::Timers::TimePoint;

  // A new connection (or none): totals start at 0, and the next reading only sets the base the
  // rates are measured from, so bytes of the connection before do not show as a burst.
  void restart();

  // One reading of the summed proxy counters: updates the rates (when there is a base) and the
  // totals of `figures`.
  void read(std::uint64_t down, std::uint64_t up, TimePoint now, Figures& figures);

 private:
  std::uint64_t prev_down_ = 0;
  std::uint64_t prev_up_ = 0;
  std::uint64_t carry_down_ = 0;
  std::uint64_t carry_up_ = 0;
  std::optional<TimePoint> last_sample_at_;
};

}  // namespace velmora

#include "diagnostics/monitor/traffic_meter.hpp"

#include <algorithm>

namespace velmora {
namespace {

// A reading that follows the last one closely (a tick delayed by a slow slot) must not inflate the rate.
constexpr double kShortestInterval = 0.2;

}  // namespace

void TrafficMeter::restart() { *this = TrafficMeter{}; }

void TrafficMeter::read(std::uint64_t down, std::uint64_t up, TimePoint now, Figures& figures) {
  if (down < prev_down_ || up < prev_up_) {
    carry_down_ += prev_down_;
    carry_up_ += prev_up_;
    prev_down_ = 0;
    prev_up_ = 0;
  }
  if (last_sample_at_) {
    const double interval = std::max(kShortestInterval, std::chrono::duration<double>(now - *last_sample_at_).count());
    figures.down_bps = static_cast<double>(down - prev_down_) * 8 / interval;
    figures.up_bps = static_cast<double>(up - prev_up_) * 8 / interval;
  }
  figures.rx_total = carry_down_ + down;
  figures.tx_total = carry_up_ + up;
  prev_down_ = down;
  prev_up_ = up;
  last_sample_at_ = now;
}

}  // namespace velmora

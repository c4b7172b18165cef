#pragma once
#include <array>
#include <chrono>
#include <cstdint>
#include <memory>

namespace velmora {

namespace runtime {
class Timers;
}

// The waits of the health monitor and the reconnect loop. The defaults are the product's; tests
// shorten them or put them on a manual clock.
struct KeepAliveTimings {
  // The clock the monitor steps and the back-off sleep on; none: the runtime's real timers.
  std::shared_ptr<runtime::Timers> timers;
  std::chrono::milliseconds monitor_step{5000};
  // The next probe after a good one, and after a failed one, is drawn from these ranges.
  std::chrono::milliseconds healthy_probe_low{20000};
  std::chrono::milliseconds healthy_probe_high{45000};
  std::chrono::milliseconds failed_probe_low{4000};
  std::chrono::milliseconds failed_probe_high{10000};
  // The wait after attempt n is entry min(n - 1, last).
  std::array<std::chrono::milliseconds, 6> backoff{std::chrono::seconds(1),  std::chrono::seconds(2),
                                                   std::chrono::seconds(5),  std::chrono::seconds(10),
                                                   std::chrono::seconds(20), std::chrono::seconds(30)};
};

// A whole number of milliseconds from `low` to `high` inclusive, uniformly drawn.
std::chrono::milliseconds random_delay(std::chrono::milliseconds low, std::chrono::milliseconds high);

// The wait after the failed attempt `attempt` (counted from 1).
std::chrono::milliseconds backoff_after(const KeepAliveTimings& timings, std::uint32_t attempt);

}  // namespace velmora

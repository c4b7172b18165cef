/*
 * Draws the monitor's random probe waits and picks the reconnect back-off entry for an attempt
 * number.
 */
#include "connection/keep_alive.hpp"

#include <algorithm>
#include <random>

namespace velmora {

std::chrono::milliseconds random_delay(std::chrono::milliseconds low, std::chrono::milliseconds high) {
  // One generator per thread, seeded once, so concurrent callers share no state.
  thread_local std::mt19937_64 generator{std::random_device{}()};
  // An empty or inverted range returns low and never builds a distribution whose bounds are
  // reversed.
  if (high <= low) return low;
  std::uniform_int_distribution<std::int64_t> spread(low.count(), high.count());
  return std::chrono::milliseconds(spread(generator));
}

std::chrono::milliseconds backoff_after(const KeepAliveTimings& timings, std::uint32_t attempt) {
  const std::size_t last = timings.backoff.size() - 1;
  // Attempts 0 and 1 both use entry 0 (1 s); attempt 3 uses entry 2 (5 s); attempt 9 is capped at
  // entry 5 (30 s).
  const std::size_t index = attempt == 0 ? 0 : std::min<std::size_t>(attempt - 1, last);
  return timings.backoff[index];
}

}  // namespace velmora

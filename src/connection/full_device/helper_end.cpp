/*
 * Decides when the client may stop waiting for a helper session. watch_helper takes a first look
 * at the helper's life signs and last sign of life. look_at_helper compares each later look with
 * that record and applies one GoneWhen rule. stop_helper writes the stop request, then polls by
 * MarkedOrSilent until done, gone or the done limit. The HelperWatch belongs to the caller, so
 * silence counted in one wait carries into the next wait on the same helper.
 */
#include "connection/full_device/helper_end.hpp"

#include <algorithm>

namespace velmora::full_device {
namespace fs = std::filesystem;

HelperWatch watch_helper(runtime::Timers& timers, const fs::path& helper_folder, const std::string& id) {
  HelperWatch watch;
  watch.seen = read_life_signs(helper_folder, id);
  const auto now = timers.now();
  const auto age = helper_heartbeat_age(helper_folder, id, marker_time(timers.calendar_now()));
  // A heartbeat 3 s old makes the last sign now minus 3 s; without a usable age, silence counts
  // from this moment.
  watch.last_sign = age ? now - *age : now;
  return watch;
}

std::optional<HelperEnd> look_at_helper(runtime::Timers& timers, const fs::path& helper_folder, const std::string& id,
                                        GoneWhen rule, const FullDeviceTimings& timings, HelperWatch& watch,
                                        runtime::Timers::TimePoint asked_at) {
  // Checked first, so a helper that finished is Done even when every other sign says it is silent.
  if (marker_present(helper_folder, "done", id)) return HelperEnd::Done;
  const auto now = timers.now();
  if (lived_since(helper_folder, id, watch.seen)) {
    watch.seen = read_life_signs(helper_folder, id);
    watch.last_sign = now;
    // A change seen before the stop request does not count; one seen exactly at asked_at does.
    if (now >= asked_at) watch.alive_since_asked = true;
  }
  switch (rule) {
    case GoneWhen::MarkedOrSilent:
      // Once it has shown it runs, it is waited for: its teardown writes nothing until its done marker.
      if (!watch.alive_since_asked &&
          (now - std::max(watch.last_sign, asked_at) >= timings.stop_noticed ||
           read_session_state(helper_folder, id, marker_time(timers.calendar_now()), timings.heartbeat_stale)))
        return HelperEnd::Gone;
      break;
    case GoneWhen::EndedOrLongSilent:
      // This rule ignores asked_at: with the last sign at t=0 and a 30 s done limit, a look at
      // t=30 s gives Gone.
      if (read_helper_error(helper_folder, id) || now - watch.last_sign >= timings.done_limit) return HelperEnd::Gone;
      break;
  }
  return std::nullopt;
}

boost::asio::awaitable<Result<HelperEnd>> stop_helper(runtime::Timers& timers, fs::path helper_folder, std::string id,
                                                      std::function<Status()> ask, FullDeviceTimings timings,
                                                      HelperWatch& watch) {
  // Read before asking, so anything the helper writes on finding its stop file counts as a change.
  watch = watch_helper(timers, helper_folder, id);
  if (auto asked = ask(); !asked) co_return asked.error();
  const auto asked_at = timers.now();
  for (;;) {
    if (auto end = look_at_helper(timers, helper_folder, id, GoneWhen::MarkedOrSilent, timings, watch, asked_at))
      co_return *end;
    // Checked after the look, so a done marker that appears just at the limit still gives Done
    // rather than TimedOut.
    if (timers.now() - asked_at >= timings.done_limit) co_return HelperEnd::TimedOut;
    co_await timers.sleep(timings.marker_poll);
  }
}

}  // namespace velmora::full_device

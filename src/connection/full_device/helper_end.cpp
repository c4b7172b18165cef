#include "connection/full_device/helper_end.hpp"

#include "connection/full_device/helper_markers.hpp"

namespace velmora::full_device {
namespace fs = std::filesystem;

boost::asio::awaitable<HelperEnd> wait_helper_end(runtime::Timers& timers, fs::path helper_folder, std::string id,
                                                  GoneWhen rule, FullDeviceTimings timings,
                                                  std::function<bool()> withdrawn) {
  const auto asked = timers.now();
  const LifeSigns before = read_life_signs(helper_folder, id);
  bool alive = false;
  for (;;) {
    if (marker_present(helper_folder, "done", id)) co_return HelperEnd::Done;
    // Once it has shown it runs, it is waited for: its teardown writes nothing until its done marker.
    alive = alive || lived_since(helper_folder, id, before);
    if (!alive) {
      const bool silent = timers.now() - asked >= timings.stop_noticed;
      const fs::file_time_type now = marker_time(timers.calendar_now());
      switch (rule) {
        case GoneWhen::MarkedOrSilent:
          if (silent || read_session_state(helper_folder, id, now, timings.heartbeat_stale)) co_return HelperEnd::Gone;
          break;
        case GoneWhen::StaleAndSilent:
          if (silent && (!helper_heartbeat_age(helper_folder, id, now) ||
                         heartbeat_stale(helper_folder, id, now, timings.heartbeat_stale)))
            co_return HelperEnd::Gone;
          break;
      }
    }
    if (timers.now() - asked >= timings.done_limit) co_return HelperEnd::TimedOut;
    if (withdrawn && withdrawn()) co_return HelperEnd::Withdrawn;
    co_await timers.sleep(timings.marker_poll);
  }
}

}  // namespace velmora::full_device

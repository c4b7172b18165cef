#include "connection/full_device/helper_end.hpp"

namespace velmora::full_device {
namespace fs = std::filesystem;

boost::asio::awaitable<Result<HelperEnd>> stop_helper(runtime::Timers& timers, fs::path helper_folder, std::string id,
                                                      std::function<Status()> ask, GoneWhen rule,
                                                      FullDeviceTimings timings, std::shared_ptr<HelperWatch> watch,
                                                      std::function<bool()> withdrawn) {
  if (!watch) watch = std::make_shared<HelperWatch>();
  if (!watch->asked) watch->seen = read_life_signs(helper_folder, id);
  if (auto asked = ask(); !asked) co_return asked.error();
  const auto started = timers.now();
  if (!watch->asked) {
    watch->asked = true;
    watch->last_sign = started;
  }
  bool alive = false;
  for (;;) {
    if (marker_present(helper_folder, "done", id)) co_return HelperEnd::Done;
    const auto now = timers.now();
    if (lived_since(helper_folder, id, watch->seen)) {
      watch->seen = read_life_signs(helper_folder, id);
      watch->last_sign = now;
      alive = true;
    }
    switch (rule) {
      case GoneWhen::MarkedOrSilent:
        // Once it has shown it runs, it is waited for: its teardown writes nothing until its done marker.
        if (!alive &&
            (now - watch->last_sign >= timings.stop_noticed ||
             read_session_state(helper_folder, id, marker_time(timers.calendar_now()), timings.heartbeat_stale)))
          co_return HelperEnd::Gone;
        break;
      case GoneWhen::EndedOrLongSilent:
        if (read_helper_error(helper_folder, id) || now - watch->last_sign >= timings.done_limit)
          co_return HelperEnd::Gone;
        break;
    }
    if (now - started >= timings.done_limit) co_return HelperEnd::TimedOut;
    if (withdrawn && withdrawn()) co_return HelperEnd::Withdrawn;
    co_await timers.sleep(timings.marker_poll);
  }
}

}  // namespace velmora::full_device

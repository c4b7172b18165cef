/*
 * Keeps the helpers that were asked to stop without waiting for them, and at the next start waits
 * until each is known gone. ask_to_stop records what a helper has shown before writing its stop
 * file, and adds the helper only if that write succeeds. wait_all_ended goes through a copy of the
 * list one helper at a time. Each helper's HelperWatch is shared, so silence counted in an earlier
 * wait carries over into this one. Each helper is forgotten once it ends.
 */
#include "connection/full_device/retiring_helpers.hpp"

#include <algorithm>

#include "connection/full_device/stop_file.hpp"

namespace velmora::full_device {
namespace fs = std::filesystem;

Status RetiringHelpers::ask_to_stop(runtime::Timers& timers, const fs::path& helper_folder, FullDeviceSession session) {
  auto watch = std::make_shared<HelperWatch>();
  // Read before the stop file exists, so whatever the helper writes after finding it stands out as
  // new.
  watch->seen = read_life_signs(helper_folder, session.session_id);
  // On failure the helper is not kept, and the write's error is returned.
  if (auto written = write_stop_file(session); !written) return written;
  watch->asked = true;
  // Silence is counted from the moment of the ask.
  watch->last_sign = timers.now();
  std::lock_guard lock(mutex_);
  helpers_.push_back(Helper{std::move(session), std::move(watch)});
  return {};
}

boost::asio::awaitable<Status> RetiringHelpers::wait_all_ended(runtime::Timers& timers, fs::path helper_folder,
                                                               FullDeviceTimings timings,
                                                               std::function<bool()> withdrawn,
                                                               AppError on_withdrawal) {
  // Iterating a copy lets forget edit the list during the loop; stop_helper's updates to the
  // shared watch persist in the kept entry.
  for (const Helper& helper : current()) {
    // Its stop file is there already; writing it again changes nothing for the helper.
    std::function<Status()> ask = [session = helper.session] { return write_stop_file(session); };
    const Result<HelperEnd> ended = co_await stop_helper(timers, helper_folder, helper.session.session_id, ask,
                                                         GoneWhen::EndedOrLongSilent, timings, helper.watch, withdrawn);
    if (!ended) co_return ended.error();
    switch (*ended) {
      case HelperEnd::Done:
        // Only a Done end removes the stop file; a Gone helper is forgotten with its stop file
        // left in place.
        remove_stop_file(helper.session);
        forget(helper.session.session_id);
        break;
      case HelperEnd::Gone:
        forget(helper.session.session_id);
        break;
      case HelperEnd::TimedOut:
        // Returning here leaves this helper and every one after it on the list, so the next start
        // waits on them again.
        co_return AppError::system_proxy("couldn't confirm normal networking was restored");
      case HelperEnd::Withdrawn:
        co_return on_withdrawal;
    }
  }
  co_return Status{};
}

std::vector<RetiringHelpers::Helper> RetiringHelpers::current() const {
  std::lock_guard lock(mutex_);
  return helpers_;
}

void RetiringHelpers::forget(const std::string& id) {
  std::lock_guard lock(mutex_);
  std::erase_if(helpers_, [&](const Helper& helper) { return helper.session.session_id == id; });
}

}  // namespace velmora::full_device

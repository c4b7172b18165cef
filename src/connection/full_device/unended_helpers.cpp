/*
 * Keeps the helpers that may still be alive, each with its StopAsk state and a HelperWatch, and
 * waits until all are gone. Every entry goes through merge, which folds a new view into the entry
 * with the same session id: the ask only moves up the StopAsk order, and the later sign of life
 * wins. Readers and the wait work on copies taken under the mutex, so entries can be added or
 * forgotten while a wait is suspended. The wait writes back what it saw through merge.
 */
#include "connection/full_device/unended_helpers.hpp"

#include <algorithm>

#include "connection/full_device/stop_file.hpp"

namespace velmora::full_device {
namespace fs = std::filesystem;

void UnendedHelpers::leave_alone(runtime::Timers& timers, const fs::path& helper_folder, FullDeviceSession session) {
  HelperWatch watch = watch_helper(timers, helper_folder, session.session_id);
  // If the helper is already kept as Due or Asked, merge keeps that higher ask.
  keep(std::move(session), std::move(watch), StopAsk::LeftAlone);
}

Status UnendedHelpers::ask_to_stop(runtime::Timers& timers, const fs::path& helper_folder, FullDeviceSession session) {
  // An Asked helper is left untouched, watch included; a LeftAlone or Due entry is asked now and
  // raised by merge.
  if (asked(session.session_id)) return {};
  // Read before the stop file is written, so a line the helper writes as it finds it is a sign of life.
  HelperWatch watch = watch_helper(timers, helper_folder, session.session_id);
  Status written = write_stop_file(session);
  keep(std::move(session), std::move(watch), written ? StopAsk::Asked : StopAsk::Due);
  return written;
}

void UnendedHelpers::ask_those_due() {
  for (Helper helper : current())
    if (helper.ask == StopAsk::Due && ask_if_due(helper)) merge(std::move(helper));
}

void UnendedHelpers::keep(FullDeviceSession session, HelperWatch watch, StopAsk ask) {
  merge(Helper{std::move(session), std::move(watch), ask});
}

void UnendedHelpers::keep_unconfirmed(FullDeviceSession session, HelperWatch watch, StopAsk ask,
                                      runtime::Timers::TimePoint since) {
  std::optional<runtime::Timers::TimePoint> unconfirmed_since;
  if (ask == StopAsk::Asked) unconfirmed_since = since;
  merge(Helper{std::move(session), std::move(watch), ask, unconfirmed_since});
}

bool UnendedHelpers::asked(const std::string& id) const {
  std::lock_guard lock(mutex_);
  return std::any_of(helpers_.begin(), helpers_.end(), [&](const Helper& helper) {
    return helper.session.session_id == id && helper.ask == StopAsk::Asked;
  });
}

void UnendedHelpers::forget(const std::string& id) {
  std::lock_guard lock(mutex_);
  std::erase_if(helpers_, [&](const Helper& helper) { return helper.session.session_id == id; });
}

boost::asio::awaitable<Status> UnendedHelpers::wait_all_ended(runtime::Timers& timers, fs::path helper_folder,
                                                              FullDeviceTimings timings,
                                                              std::function<bool()> withdrawn, AppError on_withdrawal,
                                                              std::function<void()> on_waiting) {
  const auto started = timers.now();
  // said persists across rounds, so on_waiting fires at most once per wait.
  for (bool said = false;;) {
    bool waiting = false;
    std::optional<AppError> unasked;
    for (Helper helper : current()) {
      const std::string& id = helper.session.session_id;
      Status written = ask_if_due(helper);
      // A helper from a closed prompt is judged by MarkedOrSilent from unconfirmed_since until it
      // shows a sign of life after the ask; from then on it is judged like any other.
      const bool unconfirmed = helper.unconfirmed_since && !helper.watch.alive_since_asked;
      const auto end = look_at_helper(timers, helper_folder, id,
                                      unconfirmed ? GoneWhen::MarkedOrSilent : GoneWhen::EndedOrLongSilent, timings,
                                      helper.watch, helper.unconfirmed_since.value_or(runtime::Timers::TimePoint{}));
      // ask_if_due may just have turned a Due copy into Asked; a LeftAlone helper never had a stop
      // file to remove.
      if (end == HelperEnd::Done && helper.ask == StopAsk::Asked) remove_stop_file(helper.session);
      if (end) {
        forget(id);
        continue;
      }
      // The copy's watch, and any Asked state it gained, go back to the list.
      merge(std::move(helper));
      waiting = true;
      // Only the latest failed write's error is kept.
      if (!written) unasked = written.error();
    }
    if (!waiting) co_return Status{};
    if (!said && on_waiting) on_waiting();
    said = true;
    // The limit runs from the wait's start and is checked only after a round in which some helper
    // remains, so a round that finds all gone succeeds even past the limit.
    if (timers.now() - started >= timings.done_limit) {
      // The helper that could not be asked is what the user can mend: say that rather than the wait.
      if (unasked) co_return *unasked;
      co_return AppError::system_proxy("couldn't confirm normal networking was restored");
    }
    // Checked after the limit, so when both hold in the same round, the timeout's error wins.
    if (withdrawn && withdrawn()) co_return on_withdrawal;
    co_await timers.sleep(timings.marker_poll);
  }
}

std::vector<std::string> UnendedHelpers::ids() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> ids;
  for (const Helper& helper : helpers_) ids.push_back(helper.session.session_id);
  return ids;
}

Status UnendedHelpers::ask_if_due(Helper& helper) {
  // LeftAlone and Asked helpers return success without a write.
  if (helper.ask != StopAsk::Due) return {};
  Status written = write_stop_file(helper.session);
  if (written) helper.ask = StopAsk::Asked;
  return written;
}

std::vector<UnendedHelpers::Helper> UnendedHelpers::current() const {
  std::lock_guard lock(mutex_);
  return helpers_;
}

void UnendedHelpers::merge(Helper helper) {
  std::lock_guard lock(mutex_);
  auto kept = std::find_if(helpers_.begin(), helpers_.end(),
                           [&](const Helper& other) { return other.session.session_id == helper.session.session_id; });
  if (kept == helpers_.end()) {
    helpers_.push_back(std::move(helper));
    return;
  }
  // StopAsk is declared LeftAlone, Due, Asked, so for example a kept Asked entry meeting a Due
  // view stays Asked.
  kept->ask = std::max(kept->ask, helper.ask);
  // merge only clears unconfirmed_since, never sets it: once any view arrives without it, the
  // helper is waited for as confirmed.
  if (!helper.unconfirmed_since) kept->unconfirmed_since.reset();
  // On a tie the incoming watch wins, so a look that found no new sign still replaces a watch with
  // the same last sign.
  if (helper.watch.last_sign >= kept->watch.last_sign) kept->watch = std::move(helper.watch);
}

}  // namespace velmora::full_device

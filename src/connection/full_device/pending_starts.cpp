/*
 * Tracks the helper starts under way so that a disconnect or quit can withdraw them, and lets each
 * start hand its helper either to a session or to the list of helpers that may still be alive.
 * PendingStarts keeps shared Start records under its own mutex. Each Start's own mutex orders a
 * prompt's arrival against a withdrawal, so whichever of prompt_opened and cancel_all runs second
 * writes the stop file and then kills the prompt. HelperStart registers its Start when it is
 * constructed and removes it through hand_over or through release, which its destructor and move
 * assignment call.
 */
#include "connection/full_device/pending_starts.hpp"

#include <algorithm>

#include "connection/full_device/helper_markers.hpp"
#include "connection/full_device/stop_file.hpp"

namespace velmora::full_device {

std::shared_ptr<PendingStarts::Start> PendingStarts::begin(std::shared_ptr<SessionEnd> end, FullDeviceSession helper) {
  auto start = std::make_shared<Start>();
  start->end = std::move(end);
  start->helper = std::move(helper);
  std::lock_guard lock(mutex_);
  starts_.push_back(start);
  return start;
}

void PendingStarts::end(const std::shared_ptr<Start>& start) {
  std::lock_guard lock(mutex_);
  // Erase-remove matches the pointer itself; a start that is no longer listed leaves the list
  // unchanged, so ending it twice is harmless.
  starts_.erase(std::remove(starts_.begin(), starts_.end(), start), starts_.end());
}

namespace {

bool tell_locked(PendingStarts::Start& start) {
  // Once a write succeeds, told stays true and the file is not written again; a failed write
  // leaves told false so the next call retries.
  if (!start.told) start.told = write_stop_file(start.helper).ok();
  return start.told;
}

}  // namespace

void PendingStarts::prompt_opened(Start& start, std::shared_ptr<platform::Child> prompt) {
  // Under this lock, either cancel_all has already set cancelled and withdrawn() sees it, or
  // cancel_all runs later and finds the prompt stored below.
  std::lock_guard lock(start.mutex);
  if (start.withdrawn()) {
    (void)tell_locked(start);
    (void)prompt->kill();
  }
  // The prompt is stored even when it has just been killed, so HelperStart::prompt_closed still
  // sees that one had opened.
  start.prompt = std::move(prompt);
}

bool PendingStarts::tell_to_stop(Start& start) {
  std::lock_guard lock(start.mutex);
  return tell_locked(start);
}

void PendingStarts::cancel_all() {
  std::vector<std::shared_ptr<Start>> starts;
  {
    std::lock_guard lock(mutex_);
    // The list is copied and its lock released before any start's lock is taken, so the two
    // mutexes are never held together here.
    starts = starts_;
  }
  for (const auto& start : starts) {
    std::lock_guard lock(start->mutex);
    start->cancelled.store(true);
    // A start without a prompt only gets cancelled set; prompt_opened writes its stop file and
    // kills the prompt when it arrives.
    if (!start->prompt) continue;
    (void)tell_locked(*start);
    (void)start->prompt->kill();
  }
}

HelperStart::HelperStart(std::shared_ptr<PendingStarts> pending, std::shared_ptr<SessionEnd> end,
                         FullDeviceSession helper, DroppedHelpers dropped)
    : pending_(std::move(pending)),
      start_(pending_->begin(std::move(end), std::move(helper))),
      dropped_(std::move(dropped)) {}

HelperStart::HelperStart(HelperStart&& other) noexcept
    : pending_(std::move(other.pending_)),
      start_(std::move(other.start_)),
      dropped_(std::move(other.dropped_)),
      consented_(other.consented_),
      prompt_closed_(other.prompt_closed_) {}

HelperStart& HelperStart::operator=(HelperStart&& other) noexcept {
  // Without this guard, release would end the very start being moved in.
  if (this == &other) return *this;
  // The start this object held is released first, as if it were dropped.
  release();
  pending_ = std::move(other.pending_);
  start_ = std::move(other.start_);
  dropped_ = std::move(other.dropped_);
  consented_ = other.consented_;
  prompt_closed_ = other.prompt_closed_;
  return *this;
}

HelperStart::~HelperStart() { release(); }

void HelperStart::release() {
  // A moved-from or handed-over object has no start and does nothing.
  if (!start_) return;
  // Told before it stops counting, so a withdrawal never finds it neither counted nor told.
  if (consented_ || prompt_closed_) {
    const std::string& id = start_->helper.session_id;
    // The watch is taken before tell_to_stop, which may be the call that writes the stop file.
    HelperWatch watch = watch_helper(*dropped_.timers, dropped_.helper_folder, id);
    const StopAsk ask = PendingStarts::tell_to_stop(*start_) ? StopAsk::Asked : StopAsk::Due;
    // Without consent, the helper is kept as unconfirmed unless its folder shows it has started.
    if (consented_ || helper_has_started(dropped_.helper_folder, id)) {
      dropped_.unended->keep(start_->helper, std::move(watch), ask);
    } else {
      dropped_.unended->keep_unconfirmed(start_->helper, std::move(watch), ask, dropped_.timers->now());
    }
  }
  pending_->end(start_);
  start_.reset();
}

void HelperStart::prompt_closed() {
  std::lock_guard lock(start_->mutex);
  // Stays false when no prompt was stored, so release then leaves the helper off the unended list
  // unless consent was given.
  prompt_closed_ = start_->prompt != nullptr;
}

FullDeviceSession HelperStart::hand_over() {
  FullDeviceSession helper = start_->helper;
  pending_->end(start_);
  // With start_ reset, the destructor's release does nothing, so a handed-over helper never gets a
  // stop file here.
  start_.reset();
  return helper;
}

}  // namespace velmora::full_device

#pragma once
#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

#include "connection/full_device/unended_helpers.hpp"
#include "connection/session.hpp"
#include "connection/session_end.hpp"
#include "platform/process.hpp"
#include "runtime/timers.hpp"

namespace velmora::full_device {

// The full-device starts under way, so that a disconnect or quit can withdraw them: an open consent
// prompt would otherwise keep the session slot (and the exit path) waiting for the user's answer. A
// start belongs to a session: once that session has ended, the start is withdrawn too, also when the
// end came before the start was registered or before its prompt opened.
// A start stays counted from before its prompt opens until a session holds its helper, whatever task
// started it: a withdrawal gives every helper asked for meanwhile its stop file at once, so a quit
// that ends the runtime before the start's own task runs again still leaves none running.
class PendingStarts {
 public:
  struct Start {
    std::shared_ptr<SessionEnd> end;
    FullDeviceSession helper;
    std::atomic<bool> cancelled{false};
    std::mutex mutex;
    std::shared_ptr<platform::Child> prompt;
    // Its stop file is there.
    bool told = false;

    bool withdrawn() const { return cancelled.load() || (end && end->signalled()); }
  };

  std::shared_ptr<Start> begin(std::shared_ptr<SessionEnd> end, FullDeviceSession helper);
  void end(const std::shared_ptr<Start>& start);
  // The prompt of a start withdrawn meanwhile is closed at once, its helper given its stop file first:
  // the prompt may start it until it is closed, and a helper that finds its stop file as it starts ends
  // at once.
  void prompt_opened(Start& start, std::shared_ptr<platform::Child> prompt);
  // Withdraws every start under way: its waits end, and the prompt of every start whose prompt opened
  // is closed, its helper given its stop file first.
  void cancel_all();
  // Gives the start's helper its stop file unless it has it; whether it has it now.
  static bool tell_to_stop(Start& start);

 private:
  std::mutex mutex_;
  std::vector<std::shared_ptr<Start>> starts_;
};

// Where a start that is dropped after consent leaves its helper: the list every later start waits on,
// with the folder and the clock to watch it by (the runtime's timers, which outlive every task, are
// held without being owned).
struct DroppedHelpers {
  std::shared_ptr<UnendedHelpers> unended;
  std::shared_ptr<runtime::Timers> timers;
  std::filesystem::path helper_folder;
};

// One start counted among the starts under way, from before its consent prompt until a session holds
// its helper. Dropped once consent was given and before that hand-over (a failed wait, a session that
// ended meanwhile), it gives the helper its stop file before it stops counting, and leaves it on the
// list of helpers that may still be alive: one still in its silent start tears down only later.
class HelperStart {
 public:
  HelperStart(std::shared_ptr<PendingStarts> pending, std::shared_ptr<SessionEnd> end, FullDeviceSession helper,
              DroppedHelpers dropped);
  HelperStart(HelperStart&& other) noexcept;
  HelperStart& operator=(HelperStart&& other) noexcept;
  HelperStart(const HelperStart&) = delete;
  HelperStart& operator=(const HelperStart&) = delete;
  ~HelperStart();

  const std::shared_ptr<PendingStarts::Start>& start() const { return start_; }
  const FullDeviceSession& helper() const { return start_->helper; }
  bool withdrawn() const { return start_->withdrawn(); }

  // The user gave consent: the helper runs from now on.
  void consent_given() { consented_ = true; }
  // A withdrawal closed the prompt after it had opened: it may have started the helper first.
  void prompt_closed();
  // The helper for the session that now holds it; it stops counting as a start.
  FullDeviceSession hand_over();

 private:
  void release();

  std::shared_ptr<PendingStarts> pending_;
  std::shared_ptr<PendingStarts::Start> start_;
  DroppedHelpers dropped_;
  bool consented_ = false;
  bool prompt_closed_ = false;
};

}  // namespace velmora::full_device

#pragma once
#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

#include "connection/session.hpp"
#include "connection/session_end.hpp"
#include "platform/process.hpp"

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

    bool withdrawn() const { return cancelled.load() || (end && end->signalled()); }
  };

  std::shared_ptr<Start> begin(std::shared_ptr<SessionEnd> end, FullDeviceSession helper);
  void end(const std::shared_ptr<Start>& start);
  // The prompt of a start withdrawn meanwhile is closed at once, and its helper gets its stop file:
  // the prompt may have started it before it was closed.
  void prompt_opened(Start& start, std::shared_ptr<platform::Child> prompt);
  // Withdraws every start under way: its prompt is closed, its waits end, and the helper of every
  // start whose prompt opened gets its stop file (a helper that finds it as it starts ends at once).
  void cancel_all();

 private:
  std::mutex mutex_;
  std::vector<std::shared_ptr<Start>> starts_;
};

// One start counted among the starts under way, from before its consent prompt until a session holds
// its helper. Dropped once consent was given and before that hand-over (a failed wait, a session that
// ended meanwhile), it gives the helper its stop file before it stops counting.
class HelperStart {
 public:
  HelperStart(std::shared_ptr<PendingStarts> pending, std::shared_ptr<SessionEnd> end, FullDeviceSession helper);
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
  // The helper for the session that now holds it; it stops counting as a start.
  FullDeviceSession hand_over();

 private:
  void release();

  std::shared_ptr<PendingStarts> pending_;
  std::shared_ptr<PendingStarts::Start> start_;
  bool consented_ = false;
};

}  // namespace velmora::full_device

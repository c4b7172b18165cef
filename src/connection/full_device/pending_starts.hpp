#pragma once
#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

#include "connection/session_end.hpp"
#include "platform/process.hpp"

namespace velmora::full_device {

// The full-device starts under way, so that a disconnect or quit can withdraw them: an open consent
// prompt would otherwise keep the session slot (and the exit path) waiting for the user's answer. A
// start belongs to a session: once that session has ended, the start is withdrawn too, also when the
// end came before the start was registered or before its prompt opened.
class PendingStarts {
 public:
  struct Start {
    std::shared_ptr<SessionEnd> end;
    std::atomic<bool> cancelled{false};
    std::mutex mutex;
    std::shared_ptr<platform::Child> prompt;

    bool withdrawn() const { return cancelled.load() || (end && end->signalled()); }
  };

  std::shared_ptr<Start> begin(std::shared_ptr<SessionEnd> end);
  void end(const std::shared_ptr<Start>& start);
  // The prompt of a start withdrawn meanwhile is closed at once.
  void prompt_opened(Start& start, std::shared_ptr<platform::Child> prompt);
  // Withdraws every start under way: its prompt is closed and its waits end.
  void cancel_all();

 private:
  std::mutex mutex_;
  std::vector<std::shared_ptr<Start>> starts_;
};

}  // namespace velmora::full_device

#include <fcntl.h>

#include <boost/asio/error.hpp>
#include <mutex>
#include <optional>

#include "platform/linux/process_service.hpp"
#include "platform/process_async.hpp"

namespace velmora::platform::detail {
namespace {

using ExitCompletion = Completion<boost::system::error_code, ExitStatus>;

// One pending wait. The process thread (on exit) and a cancellation race for it; whoever removes the
// watch from the service completes it, so it completes exactly once.
struct ExitWait {
  std::shared_ptr<Child> child;
  std::optional<ExitCompletion> done;
};

// May stay in the slot after the wait completed; it then finds nothing.
struct CancelExitWait {
  std::uint64_t id;
  std::weak_ptr<ExitWait> weak;

  void operator()(boost::asio::cancellation_type_t) const {
    auto wait = weak.lock();
    if (wait && ProcessService::instance().unwatch(id))
      (*wait->done)(boost::asio::error::operation_aborted, ExitStatus{});
  }
};

}  // namespace

void start_exit_wait(std::shared_ptr<Child> child, ExitCompletion done, boost::asio::cancellation_slot slot) {
  if (auto status = child->try_wait()) {
    done(boost::system::error_code(), *status);
    return;
  }
  UniqueFd watched(::fcntl(child->exit_fd(), F_DUPFD_CLOEXEC, 0));
  if (!watched) {
    done(boost::system::error_code(errno, boost::system::system_category()), ExitStatus{});
    return;
  }
  auto wait = std::make_shared<ExitWait>();
  wait->child = std::move(child);
  wait->done.emplace(std::move(done));
  auto& service = ProcessService::instance();
  std::uint64_t id = service.reserve_id();
  if (slot.is_connected()) slot.emplace<CancelExitWait>(CancelExitWait{id, wait});
  service.watch(id, std::move(watched), [wait] { (*wait->done)(boost::system::error_code(), wait->child->wait()); });
}

}  // namespace velmora::platform::detail

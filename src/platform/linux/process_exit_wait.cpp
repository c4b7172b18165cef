#include <fcntl.h>

#include <boost/asio/error.hpp>
#include <boost/asio/execution_context.hpp>
#include <map>
#include <mutex>
#include <optional>

#include "platform/linux/process_service.hpp"
#include "platform/process_async.hpp"

namespace velmora::platform::detail {
namespace {

using ExitCompletion = Completion<boost::system::error_code, ExitStatus>;

struct ExitWait {
  std::shared_ptr<Child> child;
  ExitCompletion done;
};

// The waits still pending on one execution context. The process thread's callbacks share it, since
// one may run after the context has gone; it then finds nothing. The process thread (on exit), a
// cancellation and the context's shutdown race for each wait: whoever takes it from here ends it,
// so it ends exactly once.
class PendingWaits {
 public:
  // False once the context has shut down: the wait is not kept and its handler is dropped.
  bool add(std::uint64_t id, ExitWait wait) {
    std::lock_guard lock(mutex_);
    if (closed_) return false;
    waits_.emplace(id, std::move(wait));
    return true;
  }

  // True when the wait was still pending. The completion is posted under the lock, so a shutdown of
  // the context, which takes the same lock, cannot finish while something is being posted onto it.
  bool finish(std::uint64_t id, boost::system::error_code ec) {
    std::optional<ExitWait> taken;
    std::lock_guard lock(mutex_);
    auto it = waits_.find(id);
    if (it == waits_.end()) return false;
    taken.emplace(std::move(it->second));
    waits_.erase(it);
    taken->done(ec, ec ? ExitStatus{} : taken->child->wait());
    return true;
  }

  // Takes every pending wait; nothing can be added after.
  std::map<std::uint64_t, ExitWait> close() {
    std::map<std::uint64_t, ExitWait> all;
    std::lock_guard lock(mutex_);
    closed_ = true;
    all.swap(waits_);
    return all;
  }

 private:
  std::mutex mutex_;
  std::map<std::uint64_t, ExitWait> waits_;
  bool closed_ = false;
};

// Ties the exit waits to the execution context they complete on. A child can outlive the context
// (a runtime destroyed while its core still runs): its wait must then end with the context rather
// than post onto it later. Services shut down before the context's scheduler does, so a dropped
// handler can still hand its own cleanup to the scheduler (a suspended coroutine is destroyed there).
class ExitWaits : public boost::asio::execution_context::service {
 public:
  static boost::asio::execution_context::id id;

  explicit ExitWaits(boost::asio::execution_context& context)
      : boost::asio::execution_context::service(context), pending_(std::make_shared<PendingWaits>()) {}

  const std::shared_ptr<PendingWaits>& pending() const { return pending_; }

 private:
  void shutdown() override {
    auto dropped = pending_->close();
    for (const auto& [wait_id, wait] : dropped) ProcessService::instance().unwatch(wait_id);
  }

  std::shared_ptr<PendingWaits> pending_;
};

boost::asio::execution_context::id ExitWaits::id;

// May stay in the slot after the wait has ended; it then finds nothing.
struct CancelExitWait {
  std::uint64_t id;
  std::weak_ptr<PendingWaits> weak;

  void operator()(boost::asio::cancellation_type_t) const {
    auto pending = weak.lock();
    if (pending && pending->finish(id, boost::asio::error::operation_aborted)) ProcessService::instance().unwatch(id);
  }
};

}  // namespace

void start_exit_wait(std::shared_ptr<Child> child, ExitCompletion done, boost::asio::execution_context& context,
                     boost::asio::cancellation_slot slot) {
  if (auto status = child->try_wait()) {
    done(boost::system::error_code(), *status);
    return;
  }
  UniqueFd watched(::fcntl(child->exit_fd(), F_DUPFD_CLOEXEC, 0));
  if (!watched) {
    done(boost::system::error_code(errno, boost::system::system_category()), ExitStatus{});
    return;
  }
  std::shared_ptr<PendingWaits> pending = boost::asio::use_service<ExitWaits>(context).pending();
  auto& service = ProcessService::instance();
  std::uint64_t id = service.reserve_id();
  if (!pending->add(id, ExitWait{std::move(child), std::move(done)})) return;
  if (slot.is_connected()) slot.emplace<CancelExitWait>(CancelExitWait{id, pending});
  service.watch(id, std::move(watched), [pending, id] { pending->finish(id, boost::system::error_code()); });
}

}  // namespace velmora::platform::detail

#include "platform/linux/process_service.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <future>
#include <memory>
#include <thread>
#include <vector>

#include "util/fatal.hpp"

namespace velmora::platform::detail {
namespace {

std::atomic<ProcessService*> current{nullptr};
std::mutex create_mutex;
thread_local bool on_service_thread = false;

}  // namespace

ProcessService& ProcessService::instance() {
  ProcessService* service = current.load(std::memory_order_acquire);
  if (service && service->owner_ == ::getpid()) return *service;
  std::lock_guard lock(create_mutex);
  service = current.load(std::memory_order_acquire);
  if (service && service->owner_ == ::getpid()) return *service;
  // Lives as long as the process: its thread never ends, so it is never destroyed. A stale copy
  // inherited through fork() has no thread and is abandoned.
  service = new ProcessService();
  current.store(service, std::memory_order_release);
  return *service;
}

ProcessService::ProcessService() : owner_(::getpid()), wake_fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
  if (!wake_fd_) fatal("couldn't create the process thread's wake-up descriptor");
  std::thread([this] { run(); }).detach();
}

void ProcessService::wake() {
  std::uint64_t one = 1;
  while (::write(wake_fd_.get(), &one, sizeof one) < 0 && errno == EINTR) {
  }
}

void ProcessService::call(const std::function<void()>& fn) {
  if (on_service_thread) {
    fn();
    return;
  }
  // The job owns the promise: set_value may still be running when the caller wakes and returns.
  auto done = std::make_shared<std::promise<void>>();
  auto finished = done->get_future();
  {
    std::lock_guard lock(mutex_);
    jobs_.emplace_back([&fn, done] {
      fn();
      done->set_value();
    });
  }
  wake();
  finished.wait();
}

std::uint64_t ProcessService::reserve_id() {
  std::lock_guard lock(mutex_);
  return next_id_++;
}

void ProcessService::watch(std::uint64_t id, UniqueFd fd, std::function<void()> on_exit) {
  {
    std::lock_guard lock(mutex_);
    watches_.emplace(id, Watch{std::move(fd), std::move(on_exit)});
  }
  wake();
}

bool ProcessService::unwatch(std::uint64_t id) {
  std::lock_guard lock(mutex_);
  return watches_.erase(id) > 0;
}

void ProcessService::adopt(pid_t pid, UniqueFd pidfd) {
  watch(reserve_id(), std::move(pidfd), [pid] {
    siginfo_t info{};
    ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG);
  });
}

void ProcessService::run() {
  on_service_thread = true;
  std::vector<pollfd> fds;
  std::vector<std::uint64_t> ids;
  for (;;) {
    fds.assign(1, pollfd{wake_fd_.get(), POLLIN, 0});
    ids.assign(1, 0);
    {
      std::lock_guard lock(mutex_);
      for (auto& [id, w] : watches_) {
        fds.push_back(pollfd{w.fd.get(), POLLIN, 0});
        ids.push_back(id);
      }
    }
    // A watch removed while we poll may have its fd closed and reused; a spurious wake-up for it is
    // harmless because fired watches are looked up by id below.
    if (::poll(fds.data(), fds.size(), -1) < 0 && errno != EINTR) fatal("the process thread's poll failed");

    if (fds[0].revents) {
      std::uint64_t count;
      while (::read(wake_fd_.get(), &count, sizeof count) > 0) {
      }
    }
    std::deque<std::function<void()>> jobs;
    std::vector<std::function<void()>> fired;
    {
      std::lock_guard lock(mutex_);
      jobs.swap(jobs_);
      for (std::size_t i = 1; i < fds.size(); ++i) {
        if (!fds[i].revents) continue;
        auto it = watches_.find(ids[i]);
        if (it == watches_.end()) continue;
        fired.push_back(std::move(it->second.on_exit));
        watches_.erase(it);
      }
    }
    for (auto& job : jobs) job();
    for (auto& on_exit : fired) on_exit();
  }
}

}  // namespace velmora::platform::detail

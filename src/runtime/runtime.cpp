#include "runtime/runtime.hpp"

#include <algorithm>
#include <thread>

namespace velmora::runtime {

std::size_t Runtime::default_task_threads() { return std::max<std::size_t>(2, std::thread::hardware_concurrency()); }

Runtime::Runtime(std::size_t task_threads, std::size_t blocking_threads)
    : task_threads_(std::max<std::size_t>(1, task_threads)),
      tasks_(task_threads_),
      blocking_(std::max<std::size_t>(1, blocking_threads)),
      idle_strand_(asio::make_strand(idle_.get_executor())),
      timers_(tasks_.get_executor()),
      idle_timers_(idle_strand_) {}

Runtime::~Runtime() { shutdown(); }

void Runtime::spawn(asio::awaitable<void> task) {
  asio::co_spawn(asio::make_strand(tasks_.get_executor()), std::move(task), [](std::exception_ptr error) {
    if (error) fatal("a task ended with an exception: " + exception_text(error));
  });
}

void Runtime::spawn_idle(asio::awaitable<void> task) {
  asio::co_spawn(idle_strand_, std::move(task), [](std::exception_ptr error) {
    if (error) fatal("a task ended with an exception: " + exception_text(error));
  });
}

void Runtime::shutdown() {
  if (shut_down_) return;
  if (tasks_.get_executor().running_in_this_thread() || blocking_.get_executor().running_in_this_thread() ||
      idle_.get_executor().running_in_this_thread())
    fatal("the runtime was shut down from one of its own threads");
  shut_down_ = true;
  tasks_.stop();
  blocking_.stop();
  idle_.stop();
  tasks_.join();
  blocking_.join();
  idle_.join();
  // A handler destroyed here can hand its coroutine's frame to another pool's strand; a strand already
  // shut down destroys it at once, so one pass over the three leaves nothing pending.
  idle_.destroy_pending();
  blocking_.destroy_pending();
  tasks_.destroy_pending();
}

}  // namespace velmora::runtime

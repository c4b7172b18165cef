#pragma once
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cstddef>
#include <exception>
#include <future>
#include <optional>
#include <type_traits>
#include <tuple>
#include <utility>
#include <variant>

#include "runtime/steady_timers.hpp"
#include "util/completion.hpp"
#include "util/fatal.hpp"

namespace velmora::runtime {

namespace asio = boost::asio;

// The asynchronous runtime: a thread pool for tasks (coroutines) and a separate pool for blocking work,
// so a slow file, process or system call never holds up a task thread.
class Runtime {
 public:
  static std::size_t default_task_threads();
  static constexpr std::size_t default_blocking_threads = 4;

  explicit Runtime(std::size_t task_threads = default_task_threads(),
                   std::size_t blocking_threads = default_blocking_threads);
  ~Runtime();  // shutdown()
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  // The task pool's executor. Spawned tasks run on strands of it.
  asio::any_io_executor executor() { return tasks_.get_executor(); }

  // The task pool's number of threads.
  std::size_t task_threads() const { return task_threads_; }

  // True on one of the task pool's threads.
  bool on_task_thread() { return tasks_.get_executor().running_in_this_thread(); }

  // Real-time timers on the task pool. Components take a Timers& so tests can hand them ManualTimers.
  Timers& timers() { return timers_; }

  // The idle strand: one strand of a pool of one thread, for the tasks that keep a quiet client's
  // clock (the health monitor's steps and probes). A step there wakes that one thread; on the task
  // pool the timer, its handler and the task's resumption each woke another of its threads. Its tasks
  // hand any heavy work (a reconnect) to the task pool.
  asio::any_io_executor idle_executor() { return idle_strand_; }
  // Real-time timers whose sleeps complete on the idle strand.
  Timers& idle_timers() { return idle_timers_; }
  // Starts a detached task on the idle strand; an exception escaping it is fatal, as with spawn.
  void spawn_idle(asio::awaitable<void> task);

  // Starts a detached task on a strand of its own. An exception escaping it is a fatal internal error
  // (fatal()).
  // Tasks run side by side, one task's steps one at a time: the members of a parallel group it awaits
  // (`||`, `&&`) run on its executor, and the group writes its own and its members' cancellation slots
  // without a lock. On the bare pool a member could finish, and the task go on to its next step, on
  // another thread while the group is still registering itself in the task's slot.
  void spawn(asio::awaitable<void> task);

  // Runs fn on the blocking pool and resumes the awaiting coroutine on its own executor with fn's
  // result. An exception from fn is rethrown in the coroutine.
  // With g++ 12, pass a named callable (`auto job = [..] {..}; co_await rt.run_blocking(std::move(job));`):
  // a lambda or aggregate temporary inside a co_await full-expression is destroyed twice.
  template <class F>
  asio::awaitable<std::invoke_result_t<F&>> run_blocking(F fn);

  // Runs a task (on a strand, as spawn does) to completion and blocks the calling thread until then;
  // for the main thread's exit path. Never call it from a task thread. An exception escaping the task
  // is fatal.
  template <class T>
  T block_on(asio::awaitable<T> task);

  // Stops the pools and joins their threads. Tasks still suspended are destroyed without resuming.
  // Idempotent; must not be called from a pool thread.
  void shutdown();

 private:
  // A pool whose pending handlers can be destroyed before the pool itself is. A handler of one pool
  // may hold work on another (a task on the idle strand waiting for one on the task pool, and the
  // reverse), so every pool's handlers go while every pool is still there.
  class Pool : public asio::thread_pool {
   public:
    using asio::thread_pool::thread_pool;
    void destroy_pending() { shutdown(); }
  };

  std::size_t task_threads_;
  Pool tasks_;
  Pool blocking_;
  Pool idle_{1};
  asio::strand<asio::thread_pool::executor_type> idle_strand_;
  SteadyTimers timers_;
  SteadyTimers idle_timers_;
  bool shut_down_ = false;
};

template <class F>
asio::awaitable<std::invoke_result_t<F&>> Runtime::run_blocking(F fn) {
  using R = std::invoke_result_t<F&>;
  using Stored = std::conditional_t<std::is_void_v<R>, std::monostate, R>;
  using Outcome = std::tuple<std::exception_ptr, std::optional<Stored>>;
  auto initiation = [this](auto handler, F f) {
    auto done = make_completion<Outcome>(std::move(handler), executor());
    asio::post(blocking_, [f = std::move(f), done = std::move(done)]() mutable {
      std::exception_ptr error;
      std::optional<Stored> result;
      try {
        if constexpr (std::is_void_v<R>) {
          f();
          result.emplace();
        } else {
          result.emplace(f());
        }
      } catch (...) {
        error = std::current_exception();
      }
      done(Outcome(std::move(error), std::move(result)));
    });
  };
  auto [error, result] = co_await asio::async_initiate<const asio::use_awaitable_t<>&, void(Outcome)>(
      std::move(initiation), asio::use_awaitable, std::move(fn));
  if (error) std::rethrow_exception(error);
  if constexpr (!std::is_void_v<R>) co_return std::move(*result);
}

template <class T>
T Runtime::block_on(asio::awaitable<T> task) {
  using Stored = std::conditional_t<std::is_void_v<T>, std::monostate, T>;
  std::promise<Stored> promise;
  std::future<Stored> future = promise.get_future();
  if (on_task_thread()) fatal("block_on was called from a task thread");
  asio::co_spawn(
      asio::make_strand(executor()),
      [&promise, task = std::move(task)]() mutable -> asio::awaitable<void> {
        if constexpr (std::is_void_v<T>) {
          co_await std::move(task);
          promise.set_value({});
        } else {
          promise.set_value(co_await std::move(task));
        }
      },
      [](std::exception_ptr error) {
        if (error) fatal("a task ended with an exception: " + exception_text(error));
      });
  if constexpr (std::is_void_v<T>) {
    future.get();
  } else {
    return future.get();
  }
}

}  // namespace velmora::runtime

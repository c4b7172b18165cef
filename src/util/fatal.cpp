#include "util/fatal.hpp"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <thread>

namespace velmora {
namespace {

std::atomic<bool> hook_claimed{false};
std::atomic<bool> hook_ready{false};
std::function<void()>& hook_slot() {
  static std::function<void()> hook;
  return hook;
}

std::atomic<bool> failing{false};
thread_local bool failing_here = false;
// Negative: abort.
std::atomic<int> exit_status{-1};

[[noreturn]] void end_process() noexcept {
  int status = exit_status.load();
  if (status >= 0) ::_exit(status);
  std::abort();
}

// Plain write(2): stdio may hold a lock that the failing thread already owns.
void write_stderr(std::string_view text) noexcept {
  while (!text.empty()) {
    ssize_t n = ::write(STDERR_FILENO, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    text.remove_prefix(static_cast<std::size_t>(n));
  }
}

void write_report(std::string_view report) noexcept {
  write_stderr("velmora: fatal: ");
  write_stderr(report);
  write_stderr("\n");
}

void run_hook() noexcept {
  if (!hook_ready.load(std::memory_order_acquire)) return;
  try {
    hook_slot()();
  } catch (...) {
    write_stderr("velmora: fatal: the crash hook failed\n");
  }
}

[[noreturn]] void on_terminate() noexcept {
  std::exception_ptr current = std::current_exception();
  if (current) fatal("terminate called after an uncaught exception: " + exception_text(current));
  fatal("terminate called without an active exception");
}

}  // namespace

bool set_crash_hook(std::function<void()> hook) {
  if (hook_claimed.exchange(true)) return false;
  hook_slot() = std::move(hook);
  hook_ready.store(true, std::memory_order_release);
  return true;
}

void fatal(std::string_view report) noexcept {
  if (failing_here) {
    // The hook itself failed fatally: no second round of clean-up.
    write_report(report);
    end_process();
  }
  failing_here = true;
  if (failing.exchange(true)) {
    // Another thread is already running the hook. Give it time to finish, but not forever: it may be
    // waiting for a lock this thread holds.
    write_report(report);
    std::this_thread::sleep_for(std::chrono::seconds(2));
    end_process();
  }
  run_hook();
  write_report(report);
  end_process();
}

void install_terminate_handler() { std::set_terminate(on_terminate); }

void set_fatal_exit_status(int status) { exit_status.store(status); }

std::string exception_text(const std::exception_ptr& error) {
  if (!error) return "no exception";
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "an exception of unknown type";
  }
}

}  // namespace velmora

/*
 * Wraps a spawned child held by pid and pidfd with its three pipe ends, plus handles to other
 * processes by pidfd. One mutex guards reaping, so try_wait, wait, kill and the destructor share
 * one recorded status, and once reaped the status is returned without asking waitid again. A child
 * destroyed unreaped is handed with its pidfd to the process service's adopt. Waiting polls a
 * pidfd for readability and then reaps.
 */
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "platform/linux/process_service.hpp"
#include "platform/process.hpp"

namespace velmora::platform {
namespace {

// A normal exit carries its code in the first field; any other ending puts si_status, the signal,
// in the second with no code.
ExitStatus decode(const siginfo_t& info) {
  if (info.si_code == CLD_EXITED) return ExitStatus{info.si_status, 0};
  return ExitStatus{std::nullopt, info.si_status};
}

// Waits without limit; a poll failure other than EINTR just returns, so callers check the process
// again.
void wait_readable(int fd) {
  pollfd p{fd, POLLIN, 0};
  while (::poll(&p, 1, -1) < 0 && errno == EINTR) {
  }
}

}  // namespace

Child::Child(pid_t pid, UniqueFd pidfd, UniqueFd in, UniqueFd out, UniqueFd err)
    : pid_(pid), pidfd_(std::move(pidfd)), in_(std::move(in)), out_(std::move(out)), err_(std::move(err)) {}

Child::~Child() {
  std::lock_guard lock(mutex_);
  if (!reap_locked()) detail::ProcessService::instance().adopt(pid_, std::move(pidfd_));
}

// Each take moves the descriptor out; a second call gets an empty one.
UniqueFd Child::take_stdin() {
  std::lock_guard lock(mutex_);
  return std::move(in_);
}

UniqueFd Child::take_stdout() {
  std::lock_guard lock(mutex_);
  return std::move(out_);
}

UniqueFd Child::take_stderr() {
  std::lock_guard lock(mutex_);
  return std::move(err_);
}

std::optional<ExitStatus> Child::reap_locked() {
  if (status_) return status_;
  siginfo_t info{};
  int r = ::waitid(P_PIDFD, static_cast<id_t>(pidfd_.get()), &info, WEXITED | WNOHANG);
  // When waitid rejects P_PIDFD with EINVAL, the same check is made by pid.
  if (r < 0 && errno == EINVAL) r = ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG);
  // With WNOHANG a running child leaves the zeroed info untouched, so si_pid stays 0.
  if (r == 0 && info.si_pid == 0) return std::nullopt;  // still running
  // ECHILD: someone else collected it (SIGCHLD ignored); it has ended, how is unknown.
  status_ = r == 0 ? decode(info) : ExitStatus{};
  return status_;
}

std::optional<ExitStatus> Child::try_wait() {
  std::lock_guard lock(mutex_);
  return reap_locked();
}

ExitStatus Child::wait() {
  for (;;) {
    // The lock is held only inside try_wait, not during the poll, so kill and other callers are
    // not blocked while this waits.
    if (auto status = try_wait()) return *status;
    wait_readable(pidfd_.get());
  }
}

Status Child::kill() {
  std::lock_guard lock(mutex_);
  // Unreaped, the id cannot have been reused, so the group id is still ours to signal.
  if (reap_locked()) return {};
  if (::syscall(SYS_pidfd_send_signal, pidfd_.get(), SIGKILL, nullptr, 0) != 0 && errno != ESRCH)
    return AppError::io(std::error_code(errno, std::system_category()));
  ::kill(-pid_, SIGKILL);
  return {};
}

Result<ProcessHandle> ProcessHandle::open(pid_t pid) {
  // Zero and negative ids fail as no such process before any pidfd_open.
  if (pid <= 0) return AppError::io(std::make_error_code(std::errc::no_such_process));
  UniqueFd fd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
  if (!fd) return AppError::io(std::error_code(errno, std::system_category()));
  return ProcessHandle(pid, std::move(fd));
}

void ProcessHandle::wait() const { wait_readable(fd_.get()); }

bool ProcessHandle::wait_for(std::chrono::milliseconds limit) const {
  pollfd p{fd_.get(), POLLIN, 0};
  int r;
  while ((r = ::poll(&p, 1, static_cast<int>(limit.count()))) < 0 && errno == EINTR) {
  }
  // True only when the handle became readable within the limit; a timeout or poll failure gives
  // false.
  return r > 0;
}

std::optional<std::filesystem::path> current_executable_path() {
  std::error_code ec;
  auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
  // A link ending in " (deleted)" names a file no longer there, so none is returned.
  if (ec || path.empty() || path.string().ends_with(" (deleted)")) return std::nullopt;
  return path;
}

pid_t current_pid() { return ::getpid(); }

Result<std::string> read_to_end(int fd) {
  std::string out;
  char buffer[16384];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    // Any error other than EINTR drops what was read so far.
    if (n < 0) return AppError::io(std::error_code(errno, std::system_category()));
    if (n == 0) return out;
    out.append(buffer, static_cast<std::size_t>(n));
  }
}

}  // namespace velmora::platform

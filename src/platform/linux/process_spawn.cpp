#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "platform/linux/process_service.hpp"
#include "platform/process.hpp"

#ifndef CLOSE_RANGE_CLOEXEC
#define CLOSE_RANGE_CLOEXEC (1U << 2)
#endif

extern char** environ;

namespace velmora::platform {
namespace {

// What a forked child reports to the parent through a close-on-exec pipe: nothing when exec
// succeeded, the errno of the failed step otherwise, and (detached starts) the final process's id.
struct Report {
  enum Kind : std::int32_t { Failed = 1, DetachedPid = 2 } kind;
  std::int32_t value;
};

// Everything the child needs, prepared beforehand: the child makes only async-signal-safe calls.
struct Plan {
  std::string path;
  std::vector<std::string> arg_storage;
  std::vector<std::string> env_storage;
  std::vector<char*> argv;
  std::vector<char*> envp;
  std::string cwd;
  bool has_cwd = false;
  bool die_with_client = false;
  std::array<int, 3> stdio{-1, -1, -1};  // descriptor to install as fd 0/1/2; -1 keeps the client's
  std::vector<int> pass_fds;             // installed as fd 3, 4, …
  std::vector<int> pass_moved;           // room for their copies, sized before fork
  pid_t client = 0;
  int report_fd = -1;
};

void report(int fd, Report r) {
  while (::write(fd, &r, sizeof r) < 0 && errno == EINTR) {
  }
}

[[noreturn]] void fail_in_child(const Plan& plan, int code) {
  report(plan.report_fd, {Report::Failed, code});
  ::_exit(127);
}

[[noreturn]] void exec_in_child(Plan& plan) {
  // Handlers are reset by exec anyway; ignored signals and the mask are not.
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  for (int sig = 1; sig < NSIG; ++sig) {
    if (sig != SIGKILL && sig != SIGSTOP) ::sigaction(sig, &dfl, nullptr);
  }
  sigset_t none;
  ::sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);  // NOLINT(concurrency-mt-unsafe): the child has one thread

  if (plan.die_with_client) {
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) fail_in_child(plan, errno);
    // The client may have died before the line above: the signal would then never come.
    if (::getppid() != plan.client) ::_exit(127);
  }

  // Move the sources above 2 first, so installing one cannot clobber another.
  std::array<int, 3> moved{-1, -1, -1};
  for (int i = 0; i < 3; ++i) {
    if (plan.stdio[i] < 0) continue;
    moved[i] = ::fcntl(plan.stdio[i], F_DUPFD_CLOEXEC, 3);
    if (moved[i] < 0) fail_in_child(plan, errno);
  }
  for (int i = 0; i < 3; ++i) {
    if (moved[i] >= 0 && ::dup2(moved[i], i) < 0) fail_in_child(plan, errno);
  }
  if (plan.has_cwd && ::chdir(plan.cwd.c_str()) != 0) fail_in_child(plan, errno);
  // Passed descriptors (and the report pipe) first move above 3..3+n, so installing one cannot
  // clobber another.
  const int passed = static_cast<int>(plan.pass_fds.size());
  if (passed > 0) {
    const int report = ::fcntl(plan.report_fd, F_DUPFD_CLOEXEC, 3 + passed);
    if (report < 0) fail_in_child(plan, errno);
    plan.report_fd = report;
    for (int i = 0; i < passed; ++i) {
      plan.pass_moved[i] = ::fcntl(plan.pass_fds[i], F_DUPFD_CLOEXEC, 3 + passed);
      if (plan.pass_moved[i] < 0) fail_in_child(plan, errno);
    }
    for (int i = 0; i < passed; ++i) {
      if (::dup2(plan.pass_moved[i], 3 + i) < 0) fail_in_child(plan, errno);
    }
  }
  // Nothing of the client leaks into the program, not even descriptors opened without O_CLOEXEC by
  // libraries.
  ::syscall(SYS_close_range, static_cast<unsigned>(3 + passed), ~0U, CLOSE_RANGE_CLOEXEC);
  ::execve(plan.path.c_str(), plan.argv.data(), plan.envp.data());
  fail_in_child(plan, errno);
}

// AddressSanitizer keeps the state of each thread's stack: instrumented code running in a child that
// shares the client's memory on a stack of its own, and never returning from it, leaves that state
// wrong for the client's thread. Sanitized builds copy the client instead.
#if defined(__SANITIZE_ADDRESS__)
#define VELMORA_SPAWN_BY_FORK 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VELMORA_SPAWN_BY_FORK 1
#endif
#endif

// Starts the child that runs `plan`; its pid, or minus the error.
pid_t start_child(Plan& plan) {
#ifdef VELMORA_SPAWN_BY_FORK
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::setpgid(0, 0);
    exec_in_child(plan);
  }
  return pid < 0 ? -errno : pid;
#else
  // The child shares the client's memory until it execs, as posix_spawn's does: a fork would copy the
  // page tables of a client with a web view (tens of milliseconds, at every core start) only for exec
  // to throw them away. This thread is suspended meanwhile and its signals are blocked, so no handler
  // of the client runs in the child before the child resets them. Its calls are a few system calls
  // deep, so a small stack does.
  std::vector<char> stack(64 * 1024);
  sigset_t all, before;
  ::sigfillset(&all);
  ::pthread_sigmask(SIG_SETMASK, &all, &before);
  const pid_t pid = ::clone(
      +[](void* arg) -> int {
        ::setpgid(0, 0);
        exec_in_child(*static_cast<Plan*>(arg));
      },
      stack.data() + stack.size(), CLONE_VM | CLONE_VFORK | SIGCHLD, &plan);
  const int clone_error = errno;
  ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
  return pid < 0 ? -clone_error : pid;
#endif
}

Plan make_plan(const SpawnOptions& options) {
  Plan plan;
  plan.path = options.program.string();
  plan.arg_storage.push_back(plan.path);
  plan.arg_storage.insert(plan.arg_storage.end(), options.args.begin(), options.args.end());
  for (char** e = environ; e && *e; ++e) plan.env_storage.emplace_back(*e);
  for (const auto& [name, value] : options.env) {
    std::string prefix = name + "=";
    std::erase_if(plan.env_storage, [&](const std::string& e) { return e.starts_with(prefix); });
    plan.env_storage.push_back(prefix + value);
  }
  for (auto& a : plan.arg_storage) plan.argv.push_back(a.data());
  plan.argv.push_back(nullptr);
  for (auto& e : plan.env_storage) plan.envp.push_back(e.data());
  plan.envp.push_back(nullptr);
  if (options.cwd) {
    plan.cwd = options.cwd->string();
    plan.has_cwd = true;
  }
  plan.pass_fds = options.pass_fds;
  plan.pass_moved.assign(options.pass_fds.size(), -1);
  plan.client = ::getpid();
  return plan;
}

struct Pipe {
  UniqueFd read;
  UniqueFd write;
};

Result<Pipe> make_pipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return AppError::io_errno(errno);
  return Pipe{UniqueFd(fds[0]), UniqueFd(fds[1])};
}

// The descriptors a child gets and the ends the client keeps.
struct Streams {
  UniqueFd dev_null;
  Pipe in, out, err;
};

Status wire_streams(const SpawnOptions& options, Plan& plan, Streams& s) {
  auto needs_null =
      options.in == Stdio::Null || options.out == Stdio::Null || (!options.err_to_out && options.err == Stdio::Null);
  if (needs_null) {
    s.dev_null.reset(::open("/dev/null", O_RDWR | O_CLOEXEC));
    if (!s.dev_null) return AppError::io_errno(errno);
  }
  auto wire = [&](Stdio mode, Pipe& pipe, bool child_reads, int& slot) -> Status {
    switch (mode) {
      case Stdio::Null:
        slot = s.dev_null.get();
        return {};
      case Stdio::Inherit:
        slot = -1;
        return {};
      case Stdio::Pipe: {
        auto made = make_pipe();
        if (!made) return std::move(made).error();
        pipe = std::move(*made);
        slot = child_reads ? pipe.read.get() : pipe.write.get();
        return {};
      }
    }
    return {};
  };
  if (auto r = wire(options.in, s.in, true, plan.stdio[0]); !r) return r;
  if (auto r = wire(options.out, s.out, false, plan.stdio[1]); !r) return r;
  if (options.err_to_out) {
    // Inheriting stdout for stderr means installing the client's fd 1 as the child's fd 2.
    plan.stdio[2] = plan.stdio[1] >= 0 ? plan.stdio[1] : STDOUT_FILENO;
  } else if (auto r = wire(options.err, s.err, false, plan.stdio[2]); !r) {
    return r;
  }
  return {};
}

// Reads the child's reports until the pipe closes (exec or exit closes the child's end).
std::vector<Report> read_reports(int fd) {
  std::vector<Report> reports;
  Report r;
  for (;;) {
    ssize_t n = ::read(fd, &r, sizeof r);
    if (n < 0 && errno == EINTR) continue;
    if (n != static_cast<ssize_t>(sizeof r)) break;
    reports.push_back(r);
  }
  return reports;
}

void reap_blocking(pid_t pid) {
  while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
  }
}

int pidfd_open(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }

struct Spawned {
  pid_t pid;
  UniqueFd pidfd;
  Streams streams;
};

Result<Spawned> spawn_here(const SpawnOptions& options);
Result<pid_t> spawn_detached_here(const SpawnOptions& options);

}  // namespace

Result<std::shared_ptr<Child>> spawn(const SpawnOptions& options) {
  std::optional<Result<Spawned>> result;
  detail::ProcessService::instance().call([&] { result.emplace(spawn_here(options)); });
  if (!*result) return std::move(*result).error();
  Spawned& s = result->value();
  return std::shared_ptr<Child>(new Child(s.pid, std::move(s.pidfd), std::move(s.streams.in.write),
                                          std::move(s.streams.out.read), std::move(s.streams.err.read)));
}

Result<pid_t> spawn_detached(const SpawnOptions& options) {
  if (options.in == Stdio::Pipe || options.out == Stdio::Pipe || (!options.err_to_out && options.err == Stdio::Pipe))
    return AppError::internal("a detached process cannot have pipes");
  std::optional<Result<pid_t>> result;
  detail::ProcessService::instance().call([&] { result.emplace(spawn_detached_here(options)); });
  return std::move(*result);
}

namespace {

Result<Spawned> spawn_here(const SpawnOptions& options) {
  Plan plan = make_plan(options);
  plan.die_with_client = options.die_with_client;
  Streams streams;
  if (auto wired = wire_streams(options, plan, streams); !wired) return std::move(wired).error();
  auto reports = make_pipe();
  if (!reports) return std::move(reports).error();
  plan.report_fd = reports->write.get();

  const pid_t pid = start_child(plan);
  if (pid < 0) return AppError::io_errno(-pid);
  // Also from this side, so the group exists before anyone signals it.
  ::setpgid(pid, pid);
  reports->write.reset();
  for (const Report& r : read_reports(reports->read.get())) {
    if (r.kind == Report::Failed) {
      reap_blocking(pid);
      return AppError::io_errno(r.value);
    }
  }
  UniqueFd pidfd(pidfd_open(pid));
  if (!pidfd) {
    int code = errno;
    ::kill(-pid, SIGKILL);
    reap_blocking(pid);
    return AppError::io_errno(code);
  }
  // The child's ends of the pipes close here, with the rest of `streams` on the client's side.
  streams.in.read.reset();
  streams.out.write.reset();
  streams.err.write.reset();
  streams.dev_null.reset();
  return Spawned{pid, std::move(pidfd), std::move(streams)};
}

Result<pid_t> spawn_detached_here(const SpawnOptions& options) {
  Plan plan = make_plan(options);
  Streams streams;
  if (auto wired = wire_streams(options, plan, streams); !wired) return std::move(wired).error();
  auto reports = make_pipe();
  if (!reports) return std::move(reports).error();
  plan.report_fd = reports->write.get();

  pid_t middle = ::fork();
  if (middle < 0) return AppError::io_errno(errno);
  if (middle == 0) {
    // The middle process starts a session and leaves at once: the final process is then nobody's
    // child but init's (or a subreaper's), and in no group the client signals.
    ::setsid();
    pid_t final_pid = ::fork();
    if (final_pid < 0) fail_in_child(plan, errno);
    if (final_pid == 0) exec_in_child(plan);
    report(plan.report_fd, {Report::DetachedPid, final_pid});
    ::_exit(0);
  }
  reports->write.reset();
  auto received = read_reports(reports->read.get());
  reap_blocking(middle);
  pid_t started = 0;
  for (const Report& r : received) {
    if (r.kind == Report::Failed) return AppError::io_errno(r.value);
    if (r.kind == Report::DetachedPid) started = r.value;
  }
  if (started <= 0) return AppError::internal("the detached process did not report its id");
  return started;
}

}  // namespace
}  // namespace velmora::platform

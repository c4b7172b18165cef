#pragma once
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/unique_fd.hpp"
#include "util/result.hpp"

namespace velmora::platform {

// Where a standard stream of a child goes.
enum class Stdio {
  Null,     // /dev/null
  Inherit,  // the client's own stream
  Pipe,     // a pipe whose other end the Child hands out
};

struct SpawnOptions {
  std::filesystem::path program;  // run as given: no PATH search
  std::vector<std::string> args;  // after argv[0], which is the program path
  // Set in the child on top of the client's environment (a name given twice: the last wins).
  std::vector<std::pair<std::string, std::string>> env;
  std::optional<std::filesystem::path> cwd;
  Stdio in = Stdio::Null;
  Stdio out = Stdio::Null;
  Stdio err = Stdio::Null;
  // Standard error goes wherever standard output goes (one pipe for both when out is Pipe); err is
  // then ignored.
  bool err_to_out = false;
  // The child gets SIGKILL when the client process ends, however it ends (the stand-in for a
  // kill-on-close job object). Ignored by spawn_detached.
  bool die_with_client = false;
  // Descriptors of the client the program receives as 3, 4, … in this order; every other one is
  // closed in the child.
  std::vector<int> pass_fds;
};

// How a child ended: its exit code, or the signal that killed it. Neither is known when the status
// was collected by someone else.
struct ExitStatus {
  std::optional<int> code;
  int signal = 0;

  bool success() const { return code == 0; }
  bool operator==(const ExitStatus&) const = default;
};

// A child process started by spawn(). It leads its own process group. Thread-safe.
//
// Dropping a Child does not stop the process; it is reaped in the background once it ends, so no
// zombie is left. kill() after the child has been reaped does nothing: its id may belong to
// someone else by then.
class Child {
 public:
  ~Child();
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  pid_t pid() const { return pid_; }

  // The client's ends of the pipes (write end for stdin, read ends for stdout/stderr); each can be
  // taken once, an empty fd otherwise. All are close-on-exec.
  UniqueFd take_stdin();
  UniqueFd take_stdout();
  UniqueFd take_stderr();

  // SIGKILL to the child's process group (so its own children go too). Success when it has already
  // ended.
  Status kill();

  // The exit status once the child has ended; try_wait() never blocks, wait() does.
  std::optional<ExitStatus> try_wait();
  ExitStatus wait();

  // A pollable descriptor that becomes readable when the child ends (owned by the Child).
  int exit_fd() const { return pidfd_.get(); }

 private:
  friend Result<std::shared_ptr<Child>> spawn(const SpawnOptions& options);
  Child(pid_t pid, UniqueFd pidfd, UniqueFd in, UniqueFd out, UniqueFd err);
  std::optional<ExitStatus> reap_locked();

  std::mutex mutex_;
  const pid_t pid_;
  UniqueFd pidfd_;
  std::optional<ExitStatus> status_;
  UniqueFd in_, out_, err_;
};

// Starts a child process. All children are forked by one long-lived thread of the client, so
// die_with_client keeps working after the calling thread has ended. Blocks until the child has
// exec'd the program or failed to (the error is the system's, e.g. "No such file or directory
// (os error 2)").
Result<std::shared_ptr<Child>> spawn(const SpawnOptions& options);

// Starts a process that outlives the client and is nobody's zombie (the proxy watcher): forked
// twice, in a session of its own, never killed with the client. Pipes are refused. Returns its id.
Result<pid_t> spawn_detached(const SpawnOptions& options);

// A running process opened by id, whether or not the client started it.
class ProcessHandle {
 public:
  // An error when no process has that id (it has already ended) or the id is not valid.
  static Result<ProcessHandle> open(pid_t pid);

  pid_t pid() const { return pid_; }
  // Blocks until the process has ended.
  void wait() const;
  // Waits at most `limit`; true when the process has ended.
  bool wait_for(std::chrono::milliseconds limit) const;

 private:
  ProcessHandle(pid_t pid, UniqueFd fd) : pid_(pid), fd_(std::move(fd)) {}
  pid_t pid_;
  UniqueFd fd_;
};

// The running executable (from /proc/self/exe); nothing when it cannot be determined, for instance
// after the file was replaced.
std::optional<std::filesystem::path> current_executable_path();
pid_t current_pid();

// Reads a descriptor until end of file.
Result<std::string> read_to_end(int fd);

}  // namespace velmora::platform

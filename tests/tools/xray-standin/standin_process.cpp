/*
 * Starts the core executable as a child process and reads its output on a separate thread. The
 * child's standard input comes from /dev/null, and its standard output and error share one pipe.
 * The reader thread appends each line to lines_ under mutex_ and notifies changed_, once per line
 * and once more at end of file; wait_for_line and all_lines wait on those notifications. wait_exit
 * reaps the child and sets reaped_, so the destructor kills and reaps only a child not yet reaped
 * before it joins the reader.
 */
#include "standin_process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "support/eventually.hpp"
#include "support/processes.hpp"

extern char** environ;

namespace velmora::test {

std::filesystem::path standin_executable() { return VELMORA_STANDIN_EXE; }

StandinProcess::StandinProcess(Options options) {
  std::vector<std::string> args{options.executable.string()};
  if (options.arguments) {
    args.insert(args.end(), options.arguments->begin(), options.arguments->end());
  } else {
    args.insert(args.end(), {"run", "-config", options.config.string()});
  }
  std::vector<std::string> env;
  for (char** entry = environ; *entry; ++entry) {
    std::string_view item = *entry;
    // Inherited variables with these names are dropped, so such settings reach the child only
    // through options.environment.
    if (item.starts_with("VELMORA_STANDIN_") || item.starts_with("XRAY_LOCATION_ASSET=")) continue;
    env.emplace_back(item);
  }
  for (const auto& [name, value] : options.environment) env.push_back(name + "=" + value);

  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);

  int pipe_fds[2];
  // O_CLOEXEC keeps both pipe ends out of the child. The only copies it gets are the dup2 copies
  // on descriptors 1 and 2, since dup2 clears that flag.
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe2 failed");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDERR_FILENO);
  // argv[0] is used as a path with no PATH search, and rc carries the error number rather than
  // errno.
  int rc = ::posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipe_fds[1]);
  if (rc != 0) {
    ::close(pipe_fds[0]);
    throw std::runtime_error(std::string("posix_spawn failed: ") + std::strerror(rc));
  }
  reader_ = std::thread([this, fd = pipe_fds[0]] { read_output(fd); });
}

StandinProcess::~StandinProcess() {
  if (!reaped_) {
    ::kill(pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
  reader_.join();
}

void StandinProcess::read_output(int fd) {
  std::string pending;
  char chunk[4096];
  while (true) {
    ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    pending.append(chunk, static_cast<std::size_t>(n));
    std::size_t end;
    // Each complete line leaves pending, and text after the last newline waits for more bytes. For
    // example, the chunks "ab" then "c\nd" give the line "abc" and leave "d".
    while ((end = pending.find('\n')) != std::string::npos) {
      std::lock_guard lock(mutex_);
      lines_.push_back(pending.substr(0, end));
      pending.erase(0, end + 1);
      changed_.notify_all();
    }
  }
  ::close(fd);
  std::lock_guard lock(mutex_);
  if (!pending.empty()) lines_.push_back(pending);
  output_ended_ = true;
  changed_.notify_all();
}

bool StandinProcess::wait_for_line(std::string_view text, std::chrono::milliseconds limit) {
  auto printed = [&] {
    return std::any_of(lines_.begin(), lines_.end(),
                       [&](const std::string& line) { return line.find(text) != std::string::npos; });
  };
  std::unique_lock lock(mutex_);
  // Returns false both on timeout and when the output ended with no matching line.
  changed_.wait_for(lock, limit, [&] { return printed() || output_ended_; });
  return printed();
}

std::optional<int> StandinProcess::wait_exit(std::chrono::milliseconds limit) {
  int status = 0;
  if (!test::eventually([&] { return ::waitpid(pid_, &status, WNOHANG) == pid_; }, limit)) return std::nullopt;
  reaped_ = true;
  return status;
}

std::vector<std::string> StandinProcess::all_lines(std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  changed_.wait_for(lock, limit, [&] { return output_ended_; });
  return lines_;
}

std::vector<std::string> StandinProcess::lines() const {
  std::lock_guard lock(mutex_);
  return lines_;
}

void StandinProcess::send_signal(int signal) const { ::kill(pid_, signal); }

std::vector<pid_t> child_processes() {
  std::vector<pid_t> children;
  for (const auto& process : test::list_processes()) {
    if (process.parent == ::getpid()) children.push_back(process.pid);
  }
  return children;
}

}  // namespace velmora::test

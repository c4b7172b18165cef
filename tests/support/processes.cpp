/*
 * Scans /proc with error codes and plain reads, so a process that ends mid-scan is skipped rather
 * than thrown on. list_processes parses each numeric entry's stat file. command_line splits
 * cmdline at NUL bytes. running compares each listed process's exe link with the canonical
 * executable path, optionally keeping only children of this process.
 */
#include "support/processes.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "platform/proc_stat.hpp"

namespace velmora::test {
namespace fs = std::filesystem;

namespace {

// A whole /proc file read with plain system calls: a stream would throw when the process ends while
// it is being read. None when the file cannot be opened or read to its end.
std::optional<std::string> read_proc_file(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string content;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    // An interrupted read is retried; any other error gives none.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ::close(fd);
      return std::nullopt;
    }
    if (n == 0) break;
    content.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return content;
}

std::optional<pid_t> pid_of(const std::string& name) {
  // Only all-digit names of at most nine digits count as process ids, which keeps stol within
  // range.
  if (name.empty() || name.size() > 9 || name.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
  return static_cast<pid_t>(std::stol(name));
}

}  // namespace

std::vector<ProcessEntry> list_processes() {
  std::vector<ProcessEntry> found;
  std::error_code ec;
  // An iteration error ends the scan quietly and returns what was found so far.
  for (fs::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec)) {
    const auto pid = pid_of(it->path().filename());
    if (!pid) continue;
    auto stat = platform::read_proc_stat(*pid);
    // The process ended between the listing and the read of its stat, so it is left out.
    if (!stat) continue;
    found.push_back(ProcessEntry{*pid, static_cast<pid_t>(stat->parent), stat->state, std::move(stat->name)});
  }
  return found;
}

std::optional<std::vector<std::string>> command_line(pid_t pid) {
  const auto text = read_proc_file(fs::path("/proc") / std::to_string(pid) / "cmdline");
  if (!text) return std::nullopt;
  std::vector<std::string> args;
  // Each argument ends with a NUL, so "prog\0-v\0" gives {"prog", "-v"} with no empty argument
  // after the last NUL. An empty file gives an empty list, not none.
  for (std::size_t start = 0; start < text->size();) {
    const auto end = text->find('\0', start);
    args.push_back(text->substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return args;
}

namespace {

std::vector<pid_t> running(const fs::path& executable, bool children_only) {
  std::error_code ec;
  // canonical resolves links, so the path matches the already resolved target that the kernel
  // shows as exe.
  const fs::path wanted = fs::canonical(executable, ec);
  std::vector<pid_t> found;
  for (const auto& process : list_processes()) {
    if (children_only && process.parent != ::getpid()) continue;
    std::error_code link_error;
    // A link that cannot be read, such as a zombie's, ends with link_error set, so that process is
    // skipped.
    const fs::path program = fs::read_symlink(fs::path("/proc") / std::to_string(process.pid) / "exe", link_error);
    if (!link_error && program == wanted) found.push_back(process.pid);
  }
  return found;
}

}  // namespace

std::vector<pid_t> processes_running(const fs::path& executable) { return running(executable, false); }

std::vector<pid_t> running_children(const fs::path& executable) { return running(executable, true); }

}  // namespace velmora::test

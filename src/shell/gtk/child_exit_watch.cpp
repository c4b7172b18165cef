#include "shell/gtk/child_exit_watch.hpp"

#include <glib-unix.h>
#include <glib.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <charconv>
#include <filesystem>
#include <optional>
#include <string>

#include "util/atomic_file.hpp"

namespace velmora::shell::gtk {
namespace {

struct StatLine {
  std::string name;
  pid_t parent = 0;
};

// The command name and the parent of a process, from /proc/<pid>/stat; none once it has been reaped.
std::optional<StatLine> read_stat(pid_t pid) {
  // A stream would throw when the process ends between the open and the read.
  const auto read = read_file("/proc/" + std::to_string(pid) + "/stat");
  if (!read) return std::nullopt;
  const std::string& line = read.value();
  // The name sits between the first '(' and the last ')' and may itself hold either.
  const auto open = line.find('(');
  const auto close = line.rfind(')');
  if (open == std::string::npos || close == std::string::npos || close < open || close + 4 >= line.size()) {
    return std::nullopt;
  }
  StatLine stat{line.substr(open + 1, close - open - 1)};
  const auto parent_at = line.find(' ', close + 2);
  if (parent_at == std::string::npos) return std::nullopt;
  const char* first = line.data() + parent_at + 1;
  if (std::from_chars(first, line.data() + line.size(), stat.parent).ec != std::errc()) return std::nullopt;
  return stat;
}

bool is_watched(pid_t pid, std::string_view name_prefix) {
  const auto stat = read_stat(pid);
  return stat && stat->parent == getpid() && std::string_view(stat->name).starts_with(name_prefix);
}

}  // namespace

ChildExitWatch::ChildExitWatch(std::string_view name_prefix) {
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
    pid_t pid = 0;
    const std::string name = entry.path().filename().string();
    if (std::from_chars(name.data(), name.data() + name.size(), pid).ec != std::errc() || pid <= 0) continue;
    if (!is_watched(pid, name_prefix)) continue;
    const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (pidfd < 0) continue;
    // The number may have passed to another process between the look and the open: the descriptor
    // counts only if the child is still there under it.
    if (is_watched(pid, name_prefix)) {
      pidfds_.push_back(pidfd);
    } else {
      ::close(pidfd);
    }
  }
}

ChildExitWatch::~ChildExitWatch() {
  for (int pidfd : pidfds_) ::close(pidfd);
}

bool ChildExitWatch::wait(std::chrono::milliseconds limit) {
  struct Progress {
    std::size_t running = 0;
    bool expired = false;
  } progress{pidfds_.size()};
  std::vector<GSource*> sources;
  for (int pidfd : pidfds_) {
    GSource* source = g_unix_fd_source_new(pidfd, G_IO_IN);
    g_source_set_callback(source, G_SOURCE_FUNC(+[](gint, GIOCondition, gpointer data) -> gboolean {
                            --static_cast<Progress*>(data)->running;
                            return G_SOURCE_REMOVE;
                          }),
                          &progress, nullptr);
    sources.push_back(source);
  }
  GSource* timer = g_timeout_source_new(static_cast<guint>(limit.count()));
  g_source_set_callback(timer, +[](gpointer data) -> gboolean {
    static_cast<Progress*>(data)->expired = true;
    return G_SOURCE_REMOVE;
  }, &progress, nullptr);
  sources.push_back(timer);
  for (GSource* source : sources) g_source_attach(source, nullptr);

  while (progress.running > 0 && !progress.expired) g_main_context_iteration(nullptr, TRUE);

  for (GSource* source : sources) {
    g_source_destroy(source);
    g_source_unref(source);
  }
  return progress.running == 0;
}

}  // namespace velmora::shell::gtk

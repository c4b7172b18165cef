#include "shell/gtk/child_exit_watch.hpp"

#include <glib-unix.h>
#include <glib.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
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
  char state = 0;
  std::uint64_t cpu_ticks = 0;  // user and system time
};

// The fields of a stat line after the command name, from the state (the third field) on.
std::vector<std::string_view> fields_after_name(std::string_view line, std::size_t close) {
  std::vector<std::string_view> fields;
  std::size_t at = close + 2;
  while (at < line.size()) {
    std::size_t end = line.find(' ', at);
    if (end == std::string_view::npos) end = line.size();
    fields.push_back(line.substr(at, end - at));
    at = end + 1;
  }
  return fields;
}

std::uint64_t number(std::string_view text) {
  std::uint64_t n = 0;
  std::from_chars(text.data(), text.data() + text.size(), n);
  return n;
}

// A process's or thread's /proc stat file; none once it has been reaped.
std::optional<StatLine> read_stat_file(const std::string& path) {
  // A stream would throw when the process ends between the open and the read.
  const auto read = read_file(path);
  if (!read) return std::nullopt;
  const std::string& line = read.value();
  // The name sits between the first '(' and the last ')' and may itself hold either.
  const auto open = line.find('(');
  const auto close = line.rfind(')');
  if (open == std::string::npos || close == std::string::npos || close < open || close + 4 >= line.size()) {
    return std::nullopt;
  }
  StatLine stat{line.substr(open + 1, close - open - 1)};
  const auto fields = fields_after_name(line, close);
  // state, parent, ..., utime (the 14th field) and stime (the 15th)
  if (fields.size() < 13 || fields[0].size() != 1) return std::nullopt;
  stat.state = fields[0][0];
  if (std::from_chars(fields[1].data(), fields[1].data() + fields[1].size(), stat.parent).ec != std::errc()) {
    return std::nullopt;
  }
  stat.cpu_ticks = number(fields[11]) + number(fields[12]);
  return stat;
}

std::optional<StatLine> read_stat(pid_t pid) { return read_stat_file("/proc/" + std::to_string(pid) + "/stat"); }

bool is_watched(pid_t pid, std::string_view name_prefix) {
  const auto stat = read_stat(pid);
  return stat && stat->parent == getpid() && std::string_view(stat->name).starts_with(name_prefix);
}

}  // namespace

ChildActivity child_activity(pid_t pid) {
  ChildActivity activity;
  const auto process = read_stat(pid);
  if (!process) return activity;
  activity.ended = process->state == 'Z' || process->state == 'X';
  activity.cpu_ticks = process->cpu_ticks;
  // The process's own line tells of its main thread only: a helper writing to disk does it on another.
  std::error_code error;
  const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
  for (const auto& entry : std::filesystem::directory_iterator(tasks, error)) {
    const auto thread = read_stat_file((entry.path() / "stat").string());
    if (thread && (thread->state == 'R' || thread->state == 'D')) activity.busy = true;
  }
  return activity;
}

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
      children_.push_back({pid, pidfd});
    } else {
      ::close(pidfd);
    }
  }
}

ChildExitWatch::~ChildExitWatch() {
  for (const Child& child : children_) ::close(child.pidfd);
}

bool ChildExitWatch::wait(std::chrono::milliseconds idle_limit, std::chrono::milliseconds limit) {
  using Clock = std::chrono::steady_clock;
  struct Progress {
    const std::vector<Child>* children;
    std::vector<bool> ended;
    std::size_t running = 0;
    std::uint64_t cpu_ticks = 0;
    Clock::time_point last_work = Clock::now();
    std::chrono::milliseconds idle_limit;
    bool given_up = false;

    // Samples the children left; gives up once none has worked for the idle limit.
    void look() {
      bool busy = false;
      std::uint64_t ticks = 0;
      for (std::size_t i = 0; i < children->size(); ++i) {
        if (ended[i]) continue;
        const ChildActivity activity = child_activity((*children)[i].pid);
        // One that has just ended is seen to end on the next turn of the loop.
        busy = busy || activity.busy || activity.ended;
        ticks += activity.cpu_ticks;
      }
      const auto now = Clock::now();
      if (busy || ticks != cpu_ticks) last_work = now;
      cpu_ticks = ticks;
      if (now - last_work >= idle_limit) given_up = true;
    }
  } progress{&children_, std::vector<bool>(children_.size()), children_.size()};
  progress.idle_limit = idle_limit;
  progress.look();
  progress.given_up = false;

  struct Ending {
    Progress* progress;
    std::size_t index;
  };
  std::vector<Ending> endings(children_.size());
  std::vector<GSource*> sources;
  for (std::size_t i = 0; i < children_.size(); ++i) {
    endings[i] = {&progress, i};
    GSource* source = g_unix_fd_source_new(children_[i].pidfd, G_IO_IN);
    g_source_set_callback(source, G_SOURCE_FUNC(+[](gint, GIOCondition, gpointer data) -> gboolean {
                            auto* ending = static_cast<Ending*>(data);
                            ending->progress->ended[ending->index] = true;
                            --ending->progress->running;
                            return G_SOURCE_REMOVE;
                          }),
                          &endings[i], nullptr);
    sources.push_back(source);
  }
  // Sampled often enough to end the wait soon after the idle limit, and seldom enough to cost nothing.
  GSource* sampler = g_timeout_source_new(static_cast<guint>(std::clamp<long long>(idle_limit.count() / 10, 1, 100)));
  g_source_set_callback(sampler, +[](gpointer data) -> gboolean {
    static_cast<Progress*>(data)->look();
    return G_SOURCE_CONTINUE;
  }, &progress, nullptr);
  sources.push_back(sampler);
  GSource* timer = g_timeout_source_new(static_cast<guint>(limit.count()));
  g_source_set_callback(timer, +[](gpointer data) -> gboolean {
    static_cast<Progress*>(data)->given_up = true;
    return G_SOURCE_REMOVE;
  }, &progress, nullptr);
  sources.push_back(timer);
  for (GSource* source : sources) g_source_attach(source, nullptr);

  while (progress.running > 0 && !progress.given_up) g_main_context_iteration(nullptr, TRUE);

  for (GSource* source : sources) {
    g_source_destroy(source);
    g_source_unref(source);
  }
  return progress.running == 0;
}

}  // namespace velmora::shell::gtk

#include "shell/gtk/child_exit_watch.hpp"

#include <glib-unix.h>
#include <glib.h>
#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/proc_stat.hpp"

namespace velmora::shell::gtk {
namespace {

bool is_watched(pid_t pid, std::string_view name_prefix) {
  const auto stat = platform::read_proc_stat(pid);
  return stat && stat->parent == getpid() && std::string_view(stat->name).starts_with(name_prefix);
}

}  // namespace

ChildLook look_at_child(pid_t pid, int pidfd) {
  ChildLook look;
  look.process = platform::read_proc_stat(pid);
  // The process's own line tells of its main thread only: a helper writing to disk does it on another.
  std::error_code error;
  const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
  for (std::filesystem::directory_iterator entry(tasks, error), end; !error && entry != end; entry.increment(error)) {
    pid_t tid = 0;
    const std::string name = entry->path().filename().string();
    if (std::from_chars(name.data(), name.data() + name.size(), tid).ec != std::errc() || tid <= 0) continue;
    look.threads.push_back(platform::read_proc_stat(tid));
  }
  // Asked after the lines: when the descriptor does not tell of an end now, the child was there under
  // its number all along, so the lines were its own. A failed poll counts as an end: the worst a wrong
  // "ended" does is hold off the idle verdict for one sample.
  pollfd ready{pidfd, POLLIN, 0};
  look.ended = ::poll(&ready, 1, 0) != 0;
  return look;
}

ChildActivity activity_of(const ChildLook& look) {
  ChildActivity activity;
  if (look.ended || !look.process || look.process->state == 'Z' || look.process->state == 'X') return activity;
  activity.ended = false;
  activity.cpu_ticks = look.process->user_ticks + look.process->system_ticks;
  // A thread ending (a zombie's or a dead one's state), or gone by the time its line was read, was
  // running up to its end during the look.
  for (const auto& thread : look.threads) {
    if (!thread || std::string_view("RDZX").find(thread->state) != std::string_view::npos) activity.busy = true;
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
  return turn({}, idle_limit, limit);
}

bool ChildExitWatch::wait_until(const std::function<bool()>& done, std::chrono::milliseconds idle_limit,
                                std::chrono::milliseconds limit) {
  return turn(done, idle_limit, limit);
}

// Without `done`, the children's ends are awaited.
bool ChildExitWatch::turn(const std::function<bool()>& done, std::chrono::milliseconds idle_limit,
                          std::chrono::milliseconds limit) {
  // Taking a child as hung from its silence is a guess, and a wrong one loses what it had yet to do: the
  // idle limit must outlast the longest step a working child takes with no thread running, runnable or
  // waiting for the disk and no CPU time counted (the caller knows its child's steps). The ends of a
  // child's life are no such step: it is found by the name its program gives it, so it is watched from
  // its start on, and one that ends during a look is seen to end; a child that works without pause is
  // thus never given up, however short the idle limit.
  // Sampled often enough to end the wait soon after the idle limit, and seldom enough to cost nothing.
  // The idle time is counted in samples, on the main loop's own timer: a loop held up on a busy
  // machine samples late, and so waits longer, never less.
  const auto sample_ms = std::clamp<long long>(idle_limit.count() / 10, 1, 100);
  struct Progress {
    const std::vector<Child>* children;
    std::vector<bool> ended;
    std::size_t running = 0;
    std::uint64_t cpu_ticks = 0;
    long long idle_samples = 0;
    long long idle_limit_samples = 1;
    bool given_up = false;

    // Samples the children left; gives up once none has worked for the idle limit.
    void look() {
      bool busy = false;
      std::uint64_t ticks = 0;
      for (std::size_t i = 0; i < children->size(); ++i) {
        if (ended[i]) continue;
        const Child& child = (*children)[i];
        const ChildActivity activity = activity_of(look_at_child(child.pid, child.pidfd));
        // One that has just ended is seen to end on the next turn of the loop.
        busy = busy || activity.busy || activity.ended;
        ticks += activity.cpu_ticks;
      }
      idle_samples = busy || ticks != cpu_ticks ? 0 : idle_samples + 1;
      cpu_ticks = ticks;
      if (idle_samples >= idle_limit_samples) given_up = true;
    }
  } progress{&children_, std::vector<bool>(children_.size()), children_.size()};
  progress.idle_limit_samples = (idle_limit.count() + sample_ms - 1) / sample_ms;
  progress.look();
  progress.idle_samples = 0;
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
  // With no child to look at, nothing tells idle from slow.
  if (!children_.empty()) {
    GSource* sampler = g_timeout_source_new(static_cast<guint>(sample_ms));
    g_source_set_callback(
        sampler,
        +[](gpointer data) -> gboolean {
          static_cast<Progress*>(data)->look();
          return G_SOURCE_CONTINUE;
        },
        &progress, nullptr);
    sources.push_back(sampler);
  }
  GSource* timer = g_timeout_source_new(static_cast<guint>(limit.count()));
  g_source_set_callback(
      timer,
      +[](gpointer data) -> gboolean {
        static_cast<Progress*>(data)->given_up = true;
        return G_SOURCE_REMOVE;
      },
      &progress, nullptr);
  sources.push_back(timer);
  for (GSource* source : sources) g_source_attach(source, nullptr);

  const auto finished = [&] { return done ? done() : progress.running == 0; };
  while (!finished() && !progress.given_up) g_main_context_iteration(nullptr, TRUE);

  for (GSource* source : sources) {
    g_source_destroy(source);
    g_source_unref(source);
  }
  return finished();
}

}  // namespace velmora::shell::gtk

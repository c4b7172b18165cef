/*
 * Walks the processes below the caller through /proc and keeps, per process and per thread, the
 * counters read at each look: CPU ticks and resident memory per process, context switches and
 * scheduler CPU time per thread. look() makes a record the first time an id and start-time pair is
 * seen and overwrites its last values on every look. finish() then marks as ended whatever the
 * final look did not reach.
 */
#include "thread_census.hpp"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <vector>

#include "platform/proc_stat.hpp"
#include "util/atomic_file.hpp"

namespace velmora::bench {
namespace {

namespace fs = std::filesystem;

// Empty when it cannot be read: a thread or process may end between the listing and the read.
std::string file_text(const fs::path& path) {
  auto read = velmora::read_file(path);
  return read ? std::move(read).value() : std::string();
}

// Reads the number after "\nName:", skipping spaces, so "\nVmRSS:   1234 kB" gives 1234. A field
// that is absent, or on the first line with no newline before it, gives 0.
long long status_number(const std::string& status, const std::string& name) {
  const auto at = status.find("\n" + name + ":");
  return at == std::string::npos ? 0 : std::atoll(status.c_str() + at + name.size() + 2);
}

long long ticks_of(const platform::ProcStat& stat) {
  return static_cast<long long>(stat.user_ticks) + static_cast<long long>(stat.system_ticks);
}

struct Found {
  pid_t pid;
  pid_t root;
};

// The processes below this one, each with the child of this one it descends from. The census runs as
// a subreaper, so a process whose parent ends stays below it.
std::vector<Found> tree() {
  // Depth-first from this process. Only the start entry has root 0, so each direct child becomes
  // its own root and deeper ones inherit it.
  std::vector<Found> found;
  std::vector<Found> pending{{::getpid(), 0}};
  while (!pending.empty()) {
    const Found at = pending.back();
    pending.pop_back();
    if (at.pid != ::getpid()) found.push_back(at);
    std::error_code ignored;
    // A process that has already ended lists no tasks, so its branch just stops.
    for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(at.pid) + "/task", ignored)) {
      std::istringstream children(file_text(task.path() / "children"));
      for (pid_t child = 0; children >> child;) pending.push_back({child, at.root == 0 ? child : at.root});
    }
  }
  return found;
}

}  // namespace

void ThreadCensus::look() {
  // Looks count from 1. Anything first seen later than look 1 is born, and its counters start at
  // 0.
  const int now = ++looks_;
  for (const Found& at : tree()) {
    const fs::path proc = "/proc/" + std::to_string(at.pid);
    const auto stat = platform::parse_proc_stat(file_text(proc / "stat"));
    if (!stat) continue;
    auto [process, new_process] = processes_.try_emplace({at.pid, stat->start_ticks});
    ProcessLife& p = process->second;
    if (new_process) {
      p.root = at.root;
      p.born = now > 1;
      p.first_ticks = p.born ? 0 : ticks_of(*stat);
    }
    p.name = stat->name;
    p.last_ticks = ticks_of(*stat);
    p.last_look = now;

    std::error_code ignored;
    for (const auto& task : fs::directory_iterator(proc / "task", ignored)) {
      // Task folder names are thread ids.
      const pid_t tid = std::atoi(task.path().filename().c_str());
      const auto thread_stat = platform::parse_proc_stat(file_text(task.path() / "stat"));
      const std::string status = file_text(task.path() / "status");
      // Only the first field of schedstat is read: nanoseconds on a CPU. An unreadable file gives
      // 0.
      const long long cpu_ns = std::atoll(file_text(task.path() / "schedstat").c_str());
      if (!thread_stat || status.empty()) continue;
      const long long switches =
          status_number(status, "voluntary_ctxt_switches") + status_number(status, "nonvoluntary_ctxt_switches");
      auto [thread, new_thread] = threads_.try_emplace({tid, thread_stat->start_ticks});
      ThreadLife& t = thread->second;
      if (new_thread) {
        t.process = process->first;
        t.born = now > 1;
        t.first_switches = t.born ? 0 : switches;
        t.first_cpu_ns = t.born ? 0 : cpu_ns;
      }
      t.name = p.name + "/" + thread_stat->name;
      t.last_switches = switches;
      t.last_cpu_ns = cpu_ns;
      t.last_look = now;
      // The main thread's status carries the process's VmRSS.
      if (tid == at.pid) {
        const long long rss = status_number(status, "VmRSS");
        if (new_process) p.first_rss_kb = rss;
        p.last_rss_kb = rss;
        p.peak_rss_kb = std::max(p.peak_rss_kb, rss);
      }
    }
  }
}

void ThreadCensus::finish() {
  // An entry whose last look is not the final one ended before it.
  for (auto& [_, t] : threads_) t.ended = t.last_look != looks_;
  for (auto& [_, p] : processes_) p.ended = p.last_look != looks_;
}

}  // namespace velmora::bench

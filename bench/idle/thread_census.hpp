#pragma once
#include <sys/types.h>

#include <cstdint>
#include <map>
#include <string>
#include <utility>

namespace velmora::bench {

// One thread as the census saw it. A thread that was not there at the first look is counted from its
// start (its counters from 0); one gone before the last look keeps what its last look read.
struct ThreadLife {
  std::pair<pid_t, std::uint64_t> process;  // its process's key in ThreadCensus::processes()
  std::string name;                         // "<process>/<thread>", as last read
  long long first_switches = 0, last_switches = 0;
  long long first_cpu_ns = 0, last_cpu_ns = 0;  // the scheduler's own sum of its time on a CPU
  bool born = false, ended = false;
  int last_look = 0;

  long long switches() const { return last_switches - first_switches; }
  long long cpu_ns() const { return last_cpu_ns - first_cpu_ns; }
};

// One process of the tree, with the CPU time of all its threads, ended ones included (the kernel adds a
// thread's time to its process when it ends), and its resident memory at each look.
struct ProcessLife {
  pid_t root = 0;  // the child of the watching process this one descends from
  std::string name;
  long long first_ticks = 0, last_ticks = 0;
  long long first_rss_kb = 0, last_rss_kb = 0, peak_rss_kb = 0;
  bool born = false, ended = false;
  int last_look = 0;

  long long ticks() const { return last_ticks - first_ticks; }
};

// Every thread of every process below the calling one, looked at often enough that a thread living a
// few seconds is counted whole: its context switches (one per wake-up of a thread that sleeps) and CPU
// time. Threads and processes are told apart by id and start time, so an id used again is a new one.
// What a thread does after its last look and before it ends, and a thread whose whole life falls
// between two looks, are not seen: the CPU the processes report beside the CPU of the threads seen
// shows how much that was.
class ThreadCensus {
 public:
  void look();
  void finish();  // marks what is gone at the last look; after it, look() is not called again

  const std::map<std::pair<pid_t, std::uint64_t>, ThreadLife>& threads() const { return threads_; }
  const std::map<std::pair<pid_t, std::uint64_t>, ProcessLife>& processes() const { return processes_; }
  int looks() const { return looks_; }

 private:
  std::map<std::pair<pid_t, std::uint64_t>, ThreadLife> threads_;     // by thread id and start time
  std::map<std::pair<pid_t, std::uint64_t>, ProcessLife> processes_;  // by process id and start time
  int looks_ = 0;
};

}  // namespace velmora::bench

#pragma once
#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace velmora::platform {

// What the client reads of a process's /proc/<pid>/stat line.
struct ProcStat {
  std::string name;  // the command name, which may hold spaces and parentheses
  char state = '?';  // 'R', 'S', 'Z', ...
  std::int64_t parent = 0;
  std::uint64_t user_ticks = 0;    // clock ticks spent in user mode
  std::uint64_t system_ticks = 0;  // clock ticks spent in the kernel
  std::uint64_t start_ticks = 0;   // clock ticks after boot when the process started: with the pid, its identity
};

// Reads one stat line; none when it is not one (a field missing or not a number).
std::optional<ProcStat> parse_proc_stat(std::string_view line);

// The stat of a process; none when it has ended or cannot be read.
std::optional<ProcStat> read_proc_stat(pid_t pid);

}  // namespace velmora::platform

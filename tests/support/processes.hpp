#pragma once
#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace velmora::test {

// One process as /proc showed it.
struct ProcessEntry {
  pid_t pid = 0;
  pid_t parent = 0;
  char state = 0;    // 'R', 'S', 'Z', ...
  std::string name;  // the command name, as cut by the kernel (15 bytes)
};

// The processes /proc lists now. Processes come and go during the scan: one that ends before its
// entry is read is left out, never an error.
std::vector<ProcessEntry> list_processes();

// Its arguments, the program first; none when the process has ended.
std::optional<std::vector<std::string>> command_line(pid_t pid);

// The processes that run `executable`, of any parent (zombies excluded: their program is gone).
std::vector<pid_t> processes_running(const std::filesystem::path& executable);
// Those of them that are children of this process.
std::vector<pid_t> running_children(const std::filesystem::path& executable);

}  // namespace velmora::test

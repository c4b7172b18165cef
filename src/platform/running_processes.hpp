#pragma once
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace velmora::platform {

// Reads the program file of every process under the process table `proc` (tests give a folder shaped
// like /proc) that the user may see: its path, for a process whose executable is a file on the disk
// (one run from a memory file, or from a file removed with nothing in its place, gives none). Gives up
// on the rest once `limit` has passed (what was read by then counts). Blocking: run it on the blocking
// pool.
std::vector<std::string> running_executable_paths(const std::filesystem::path& proc, std::chrono::milliseconds limit);

}  // namespace velmora::platform

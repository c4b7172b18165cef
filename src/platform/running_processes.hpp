#pragma once
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace velmora::platform {

// Reads the executable of every process under the process table `proc` (tests give a folder shaped
// like /proc) that the user may see. Gives up on the rest once `limit` has passed (what was read by then
// counts). Blocking: run it on the blocking pool.
std::vector<std::string> running_executable_paths(const std::filesystem::path& proc, std::chrono::milliseconds limit);

}  // namespace velmora::platform

#pragma once
#include <sys/types.h>

#include <filesystem>
#include <vector>

namespace velmora::test {

// The children of this process that run `executable` (zombies excluded: their exe link is gone).
std::vector<pid_t> running_children(const std::filesystem::path& executable);

}  // namespace velmora::test

#include "platform/running_processes.hpp"

#include <unistd.h>

#include <array>

namespace velmora::platform {
namespace fs = std::filesystem;

std::vector<std::string> running_executable_paths(const fs::path& proc, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  std::vector<std::string> paths;
  std::error_code ec;
  for (fs::directory_iterator it(proc, ec), end; !ec && it != end; it.increment(ec)) {
    if (std::chrono::steady_clock::now() >= deadline) break;
    const std::string pid = it->path().filename().string();
    if (pid.empty() || pid.find_first_not_of("0123456789") != std::string::npos) continue;
    std::array<char, 4096> target{};
    // Another user's process, a kernel thread or a process that just ended has no readable link.
    ssize_t length = ::readlink((it->path() / "exe").c_str(), target.data(), target.size());
    if (length <= 0 || static_cast<std::size_t>(length) >= target.size()) continue;
    paths.emplace_back(target.data(), static_cast<std::size_t>(length));
  }
  return paths;
}

}  // namespace velmora::platform

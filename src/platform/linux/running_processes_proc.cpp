#include "platform/running_processes.hpp"

#include <unistd.h>

#include <array>
#include <optional>
#include <string_view>

namespace velmora::platform {
namespace fs = std::filesystem;

namespace {

// The kernel's mark on the link of an executable that no folder holds any more.
constexpr std::string_view kDeletedSuffix = " (deleted)";

// The program file a process runs, from its link's text. A file that no folder holds is named by the
// kernel after where it was last linked, or by a name of its own for one that never was: an anonymous
// memory file ("/memfd:NAME"), an unnamed temporary file ("DIR/#INODE"). Only a program replaced by an
// upgrade (its new file in its place) still has a file the user could pick; a memory or temporary file
// is no program on the disk, and a program removed while it ran has none left, so both are no choice.
std::optional<std::string> program_file(std::string_view link) {
  if (!link.ends_with(kDeletedSuffix)) return std::string(link);
  link.remove_suffix(kDeletedSuffix.size());
  std::error_code ec;
  if (!fs::is_regular_file(fs::path(link), ec)) return std::nullopt;
  return std::string(link);
}

}  // namespace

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
    if (auto file = program_file(std::string_view(target.data(), static_cast<std::size_t>(length))))
      paths.push_back(std::move(*file));
  }
  return paths;
}

}  // namespace velmora::platform

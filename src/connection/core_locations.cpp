#include "connection/core_locations.hpp"

#include <unistd.h>

#include "platform/process.hpp"
#include "xray/outbounds.hpp"

namespace velmora {
namespace fs = std::filesystem;

CoreLocations default_core_locations() {
  CoreLocations locations;
  if (auto exe = platform::current_executable_path()) {
    fs::path folder = exe->parent_path();
    locations.core_folders = {folder, folder / "binaries"};
    locations.resource_dir = folder;
  }
  return locations;
}

fs::path core_executable(const CoreLocations& locations) {
  for (const auto& folder : locations.core_folders) {
    fs::path candidate = folder / kCoreExecutableName;
    std::error_code ec;
    if (fs::is_regular_file(candidate, ec) && ::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  if (locations.core_folders.empty()) return fs::path(kCoreExecutableName);
  return locations.core_folders.front() / kCoreExecutableName;
}

std::optional<fs::path> ads_dat_path(const CoreLocations& locations) {
  if (!locations.resource_dir) return std::nullopt;
  std::error_code ec;
  if (!fs::is_regular_file(*locations.resource_dir / xray::ad_list_file, ec)) return std::nullopt;
  return *locations.resource_dir;
}

}  // namespace velmora

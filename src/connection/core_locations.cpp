/*
 * Finds the core executable and its resource folder next to the client's own executable. A core is
 * looked for in each folder in order and accepted only if it is a regular file this process may
 * execute. When none is found, the failure text lists every path tried. ads.dat is only reported
 * when it exists as a regular file.
 */
#include "connection/core_locations.hpp"

#include <unistd.h>

#include "platform/process.hpp"
#include "xray/outbounds.hpp"

namespace velmora {
namespace fs = std::filesystem;

CoreLocations core_locations_for(const fs::path& executable) {
  fs::path folder = executable.parent_path();
  return CoreLocations{{folder, folder / "binaries"}, folder};
}

CoreLocations default_core_locations() {
  auto exe = platform::current_executable_path();
  // Without a known executable path, the locations are empty: core_executable finds nothing, and
  // the missing text is just "xray is missing".
  return exe ? core_locations_for(*exe) : CoreLocations{};
}

std::optional<fs::path> core_executable(const CoreLocations& locations) {
  for (const auto& folder : locations.core_folders) {
    fs::path candidate = folder / kCoreExecutableName;
    std::error_code ec;
    // Errors from the file check count as not found, so an unreadable folder is skipped rather
    // than failing.
    if (fs::is_regular_file(candidate, ec) && ::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return std::nullopt;
}

std::string missing_core_text(const CoreLocations& locations) {
  std::string text = "xray is missing";
  // Example: the folders /a and /a/binaries give "xray is missing (looked for /a/xray,
  // /a/binaries/xray)".
  for (std::size_t i = 0; i < locations.core_folders.size(); ++i) {
    text += i == 0 ? " (looked for " : ", ";
    text += (locations.core_folders[i] / kCoreExecutableName).string();
  }
  if (!locations.core_folders.empty()) text += ")";
  return text;
}

std::optional<fs::path> ads_dat_path(const CoreLocations& locations) {
  if (!locations.resource_dir) return std::nullopt;
  std::error_code ec;
  if (!fs::is_regular_file(*locations.resource_dir / xray::ad_list_file, ec)) return std::nullopt;
  // The folder is returned, not the file's path.
  return *locations.resource_dir;
}

}  // namespace velmora

#pragma once
#include <filesystem>
#include <optional>
#include <string>

#include "connection/core_setup.hpp"

namespace velmora {

inline constexpr const char* kCoreExecutableName = "xray";

// The core folders of a client at this executable path: its folder, then the "binaries" folder in
// it; the resource folder is its folder.
CoreLocations core_locations_for(const std::filesystem::path& executable);

// The first "xray" in the core folders that is an executable file; none when no folder holds one.
std::optional<std::filesystem::path> core_executable(const CoreLocations& locations);

// What a start says when core_executable finds nothing: "xray is missing" and every place looked at.
std::string missing_core_text(const CoreLocations& locations);

// The resource folder when a regular file ads.dat lies in it: the value of XRAY_LOCATION_ASSET.
std::optional<std::filesystem::path> ads_dat_path(const CoreLocations& locations);

}  // namespace velmora

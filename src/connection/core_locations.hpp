#pragma once
#include <filesystem>
#include <optional>

#include "connection/core_setup.hpp"

namespace velmora {

inline constexpr const char* kCoreExecutableName = "xray";

// The first "xray" in the core folders that is an executable file; otherwise the place in the first
// folder where it should be (starting it then fails with the system's "No such file" text).
std::filesystem::path core_executable(const CoreLocations& locations);

// The resource folder when a regular file ads.dat lies in it: the value of XRAY_LOCATION_ASSET.
std::optional<std::filesystem::path> ads_dat_path(const CoreLocations& locations);

}  // namespace velmora

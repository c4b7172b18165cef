#pragma once
#include <filesystem>
#include <optional>
#include <string_view>

namespace velmora::standin {

// Finds a data file (such as "ads.dat") the way the real core does: in $XRAY_LOCATION_ASSET, then in the
// executable's folder.
std::optional<std::filesystem::path> find_asset(std::string_view name);

}  // namespace velmora::standin

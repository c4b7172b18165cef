#pragma once
#include <filesystem>

#include "util/result.hpp"
#include "util/strict_json.hpp"

namespace velmora {

// Writes the configuration, pretty-printed, to config.json.tmp in the folder, flushes it to disk and
// renames it over config.json; returns that path. The folder is made private (0700) and the file is
// readable by the user alone (0600): it holds the route's credentials. Any failure is Io.
Result<std::filesystem::path> write_xray_config(const std::filesystem::path& folder, const json& config);

}  // namespace velmora

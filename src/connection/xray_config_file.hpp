#pragma once
#include <filesystem>

#include "util/result.hpp"
#include "util/strict_json.hpp"

namespace velmora {

// Writes the configuration, pretty-printed, to config.json.tmp in the folder, flushes it to disk and
// renames it over config.json; returns that path. The folder is made private (0700) and the file is
// readable by the user alone (0600): it holds the route's credentials. Any failure is Io.
Result<std::filesystem::path> write_xray_config(const std::filesystem::path& folder, const json& config);

// The folder of the race's configuration inside the runtime folder.
std::filesystem::path race_config_folder(const std::filesystem::path& runtime_dir);

// Deletes what a client that ended without stopping its cores left in the runtime folder: the
// configurations of the core and of the race and their temporary files (errors ignored). They
// hold the routes' links and user ids.
void remove_stale_xray_configs(const std::filesystem::path& runtime_dir);

}  // namespace velmora

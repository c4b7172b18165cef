#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace velmora::standin {

// When VELMORA_STANDIN_RECORD names a folder, each launch leaves "<pid>.json" there: the arguments,
// XRAY_LOCATION_ASSET, the start time, a copy of the configuration (the client deletes its file on stop)
// and, when the process ends by itself or on SIGTERM, the end time. Times are Unix milliseconds.
class LaunchRecord {
 public:
  LaunchRecord(const std::vector<std::string>& argv, const std::string& config_text);
  // Writes the end time. Called on every exit the process makes by itself.
  void finish(int exit_code);

 private:
  void write() const;

  std::optional<std::filesystem::path> path_;
  nlohmann::json record_;
};

}  // namespace velmora::standin

/*
 * Writes a JSON launch record to a file named after the process id, once at start and again at
 * finish with the end time and exit code. Without the folder variable path_ stays empty and finish
 * does nothing. Each write goes to a temporary file that is then renamed over the target.
 */
#include "launch_record.hpp"

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>

#include "util/environment.hpp"
#include "util/strict_json.hpp"

namespace velmora::standin {
namespace {

long long now_ms() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

}  // namespace

LaunchRecord::LaunchRecord(const std::vector<std::string>& argv, const std::string& config_text) {
  const auto folder = environment_variable("VELMORA_STANDIN_RECORD");
  // An empty variable counts as unset, so no file is written.
  if (!folder || folder->empty()) return;
  path_ = std::filesystem::path(*folder) / (std::to_string(::getpid()) + ".json");
  const auto asset = environment_variable("XRAY_LOCATION_ASSET");
  record_ = {{"pid", ::getpid()},
             {"argv", argv},
             {"asset", asset ? nlohmann::json(*asset) : nlohmann::json()},
             {"start_ms", now_ms()}};
  auto config = parse_strict_json(config_text);
  // A configuration that parses as strict JSON is stored as an object; otherwise its raw text is
  // kept under its own key.
  if (config) {
    record_["config"] = std::move(config).value();
  } else {
    record_["config_text"] = config_text;
  }
  write();
}

void LaunchRecord::finish(int exit_code) {
  if (!path_) return;
  record_["end_ms"] = now_ms();
  record_["exit_code"] = exit_code;
  write();
}

void LaunchRecord::write() const {
  std::error_code ec;
  // Creating the folder and renaming report errors through ec instead of throwing.
  std::filesystem::create_directories(path_->parent_path(), ec);
  auto temporary = *path_;
  temporary += ".tmp";
  {
    std::ofstream out(temporary, std::ios::trunc);
    // The replace handler stops dump from throwing on invalid UTF-8, for example in raw
    // configuration text.
    out << record_.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
  }
  // Because the record is written in full before the rename, a reader finds either the previous
  // record or the complete new one.
  std::filesystem::rename(temporary, *path_, ec);
}

}  // namespace velmora::standin

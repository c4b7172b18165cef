#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// What the elevated script was filled in with, read back from its text the way PowerShell reads it.
namespace velmora::standin {

struct HelperValues {
  std::string id;
  std::uint32_t client_pid = 0;
  std::uint64_t client_start = 0;
  bool kill_switch = false;
  std::vector<std::string> servers;
  std::string stop_file;
  std::string source_folder;
  std::vector<std::pair<std::string, std::string>> expected;  // file name, digest
};

// The values from the script's assignments; none (with a reason in `why`) when one is missing or
// is not a well-formed PowerShell literal.
std::optional<HelperValues> read_helper_values(const std::string& script, std::string& why);

// The values as the helper stand-in's arguments, and back.
std::vector<std::string> to_arguments(const HelperValues& values);
std::optional<HelperValues> from_arguments(const std::vector<std::string>& args);

}  // namespace velmora::standin

#pragma once
#include <filesystem>
#include <string>
#include <vector>

namespace velmora::test {

// The lines of the full device helper's trace.log in its folder, without their time stamps: each
// starts with its helper's session id.
std::vector<std::string> helper_trace(const std::filesystem::path& helper_folder);

// Whether the helper `before` wrote its last line, "torn down", before the helper `after` wrote its
// first.
bool ended_before_started(const std::vector<std::string>& trace, const std::string& before, const std::string& after);

}  // namespace velmora::test

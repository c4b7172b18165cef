#pragma once
#include <string>

#include "util/strict_json.hpp"

namespace velmora::test {

// Compares a configuration with tests/unit/xray/golden/<name>.json as parsed JSON. With
// VELMORA_UPDATE_GOLDEN=1 in the environment the file is rewritten instead (review the diff).
void expect_golden(const std::string& name, const json& actual);

std::string read_text_file(const std::string& path);

}  // namespace velmora::test

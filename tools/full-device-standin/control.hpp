#pragma once
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "util/environment.hpp"

namespace velmora::standin {

// The fault knobs of the tests: the JSON file named by VELMORA_HELPER_CONTROL, read once at start;
// an empty object without one.
inline nlohmann::json read_control() {
  const auto path = velmora::environment_variable("VELMORA_HELPER_CONTROL");
  if (!path) return nlohmann::json::object();
  std::ifstream in(*path);
  std::stringstream text;
  text << in.rdbuf();
  auto knobs = nlohmann::json::parse(text.str(), nullptr, false);
  return knobs.is_object() ? knobs : nlohmann::json::object();
}

}  // namespace velmora::standin

#pragma once
#include <optional>
#include <string>

namespace velmora {

// The value of the environment variable `name`, copied; none when it is not set.
//
// Reading the environment races only with a change to it. The programs here change their own
// environment only at the very start of main, while no other thread runs, and every read goes through
// this one function: the rule that keeps it safe has one place.
std::optional<std::string> environment_variable(const char* name);

}  // namespace velmora

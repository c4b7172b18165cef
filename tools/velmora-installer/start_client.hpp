#pragma once
#include <filesystem>
#include <string>

#include "util/result.hpp"

namespace velmora::installer {

// Starts the client as a process of its own and waits only until its executable has been loaded (or
// refused). It gets standard input, output and error and no other descriptor this program holds.
Result<void, std::string> start_client(const std::filesystem::path& client);

}  // namespace velmora::installer

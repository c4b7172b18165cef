#pragma once
#include <string>

namespace velmora::platform {

// The operating system's name and release for support reports, e.g. "Linux 6.1.0-18-amd64"; "Linux"
// when the release cannot be read.
std::string os_version();

}  // namespace velmora::platform

#pragma once
#include <string>

namespace velmora::platform {

// The operating system and processor the client runs on, as lower-case names ("linux", "x86_64").
std::string os_name();
std::string arch_name();

// The computer's name: COMPUTERNAME when it is set, else the host name; trimmed, possibly empty.
std::string computer_name();

}  // namespace velmora::platform

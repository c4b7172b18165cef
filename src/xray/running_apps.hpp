#pragma once
#include <string>
#include <string_view>
#include <vector>

// The programs running right now, offered when the user picks applications for split tunnelling.
namespace velmora::xray {

// Folders whose programs belong to the system rather than to the user; their processes are not
// offered. Compared by prefix without regard to ASCII case.
const std::vector<std::string>& system_program_folders();

// True for the core's and the client's own executables ("xray", "velmora", and the programs that here
// stand apart from it: the watchdog "velmora-watchdog" and the full device stand-ins "velmora-helper"
// and "velmora-elevate"), ASCII case ignored, whole name only.
bool is_own_executable(std::string_view name);

// From the program files of the running processes (in any order, repeats allowed) to the list the
// page shows: the file names of programs outside the system folders, without the client's own,
// sorted and freed of repeats without regard to ASCII case.
std::vector<std::string> app_names_from_paths(const std::vector<std::string>& executable_paths);

}  // namespace velmora::xray

#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora {

// The process id argument of the watchdog: decimal, an optional leading "+", at most 4294967295.
std::optional<std::uint32_t> parse_watchdog_pid(std::string_view text);

// Watchdog mode (--restore-proxy <pid> <folder>): waits for the client to end, then puts the user's
// proxy settings back from the backup in the folder. Never reports anything.
void run_watchdog(const std::vector<std::string>& args);

// The process in watchdog mode: runs it and returns its exit code, 0. A fatal error on the way (the
// terminate handler must already be installed) ends the process with 0 too.
int watchdog_main(const std::vector<std::string>& args);

}  // namespace velmora

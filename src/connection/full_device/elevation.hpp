#pragma once
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "connection/core_setup.hpp"
#include "platform/process.hpp"
#include "util/result.hpp"

namespace velmora::full_device {

// The program that stands in for "run this elevated": it gets the outer command line below, asks
// for consent, and starts the helper detached. Found like the core.
inline constexpr const char* kElevationProgram = "velmora-elevate";

// The script as PowerShell's -EncodedCommand takes it: UTF-16 little-endian, standard base64 with
// padding. Bytes that are not UTF-8 become U+FFFD.
std::string encode_script(std::string_view script);

// The command the outer PowerShell runs: start the helper's PowerShell elevated and hidden with the
// encoded script, exit 1 when that fails (the prompt declined).
std::string elevation_command_text(std::string_view script);

// The outer PowerShell's arguments: -NoProfile -ExecutionPolicy Bypass -Command <text>.
std::vector<std::string> elevation_arguments(std::string_view script);

// The first folder of the core's that holds the elevation program; none when none does.
std::optional<std::filesystem::path> elevation_program(const CoreLocations& locations);

// Asks for elevation and starts the helper with the script; blocks for as long as the consent prompt
// is open, so it runs on the blocking pool. Exit code 0: started. Another exit code: SystemProxy
// "administrator access was declined". The program not started or not reaped: SystemProxy
// "couldn't ask for administrator rights: " and the system's text, also when the prompt ended by a
// signal (no answer was given). `opened` gets the prompt's process as soon as it runs, so that whoever
// withdraws the request can kill it.
Status run_elevated(const std::optional<std::filesystem::path>& program, std::string_view script,
                    const std::function<void(std::shared_ptr<platform::Child>)>& opened = {});

}  // namespace velmora::full_device

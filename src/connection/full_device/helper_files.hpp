#pragma once
#include <filesystem>
#include <string>

#include "connection/core_setup.hpp"
#include "util/result.hpp"

namespace velmora::full_device {

// The helper's copies of the core, of wintun.dll and of its configuration template; the same names
// in the client's source folder.
inline constexpr const char* kHelperCore = "xray.exe";
inline constexpr const char* kWintun = "wintun.dll";
inline constexpr const char* kTunTemplate = "tun-template.json";
inline constexpr const char* kSourceFolder = "tun-src";

// "<helper folder>/<kind>-<id>" for the marker kinds "error", "ready", "done" and "heartbeat".
std::filesystem::path session_file_path(const std::filesystem::path& helper_folder, const std::string& kind,
                                        const std::string& id);

// "<runtime folder>/tun-stop-<id>": its existence asks the helper of that session to stop.
std::filesystem::path stop_file_path(const std::filesystem::path& runtime_dir, const std::string& id);

// Copies one file over any file of that name in the folder. Missing: SystemProxy "<name> is missing
// from the installation"; a failed copy: SystemProxy "<name>: <system text>".
Status copy_installed_file(const std::filesystem::path& source, const std::filesystem::path& folder,
                           const std::string& name);

// The SHA-256 digests (upper-case hexadecimal) of the installed files put into the source folder.
struct InstalledDigests {
  std::string xray;
  std::string wintun;
};

// Puts the core the client runs (as xray.exe) and wintun.dll (the first of the core folders, the
// resource folder's binaries folder, the resource folder) into the source folder. The digests are of
// the installed files, never of the copies: any program of the user can change a copy at any moment,
// and the helper must refuse what it finds there unless it is what was installed.
Result<InstalledDigests> check_full_device_files(const CoreLocations& locations,
                                                 const std::filesystem::path& source_folder);

}  // namespace velmora::full_device

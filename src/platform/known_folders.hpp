#pragma once
#include <filesystem>
#include <string>

#include "util/result.hpp"

namespace velmora::platform {

// The per-user folders the client keeps its files in. Each lookup can fail ("cannot resolve") when
// the environment names no home; the error text is the resolver's.
struct KnownFolders {
  // Local application data (Windows: %LOCALAPPDATA%; here $XDG_DATA_HOME or ~/.local/share).
  static Result<std::filesystem::path, std::string> local_app_data();
  // Roaming application data (Windows: %APPDATA%; here $XDG_CONFIG_HOME or ~/.config).
  static Result<std::filesystem::path, std::string> roaming_app_data();
  // The user's Downloads and Desktop folders (xdg user dirs, else ~/Downloads and ~/Desktop).
  static Result<std::filesystem::path, std::string> downloads();
  static Result<std::filesystem::path, std::string> desktop();
  static Result<std::filesystem::path, std::string> home();
};

inline constexpr const char* kAppIdentifier = "com.velmora.app";

}  // namespace velmora::platform

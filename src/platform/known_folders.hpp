#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "util/result.hpp"

namespace velmora::platform {

// The per-user folders the client keeps its files in, every one derived here and nowhere else. Each
// lookup is an absolute path or fails ("cannot resolve") with the resolver's text: a home that is not
// set or not absolute is refused, never replaced by a shared folder; an XDG variable that is not an
// absolute path is ignored, as the base-directory rules say.
struct KnownFolders {
  // Local application data (Windows: %LOCALAPPDATA%; here $XDG_DATA_HOME or ~/.local/share).
  static Result<std::filesystem::path, std::string> local_app_data();
  // Roaming application data (Windows: %APPDATA%; here $XDG_CONFIG_HOME or ~/.config).
  static Result<std::filesystem::path, std::string> roaming_app_data();
  // Per-user state ($XDG_STATE_HOME or ~/.local/state): where the stand-ins below keep their files.
  static Result<std::filesystem::path, std::string> state_home();
  // The user's Downloads and Desktop folders (xdg user dirs, else ~/Downloads and ~/Desktop).
  static Result<std::filesystem::path, std::string> downloads();
  static Result<std::filesystem::path, std::string> desktop();
  static Result<std::filesystem::path, std::string> home();

  // The registry stand-in's file: $VELMORA_REGISTRY_FILE, else <state>/velmora/registry.json.
  static Result<std::filesystem::path, std::string> registry_file();
  // The credential-store stand-in's folder: $VELMORA_CREDENTIAL_STORE, else <state>/velmora/credential-store.
  static Result<std::filesystem::path, std::string> credential_store();
};

namespace detail {
// The folder a user-dirs.dirs text gives for XDG_<name>_DIR: the first line `XDG_<name>_DIR="<value>"`
// whose value starts with "$HOME" (made relative to `home`) or is an absolute path; none without one.
std::optional<std::filesystem::path> user_dir_in(std::string_view text, std::string_view name,
                                                 const std::filesystem::path& home);
}  // namespace detail

inline constexpr const char* kAppIdentifier = "com.velmora.app";
// The client's own folder under state_home().
inline constexpr const char* kStateFolderName = "velmora";

}  // namespace velmora::platform

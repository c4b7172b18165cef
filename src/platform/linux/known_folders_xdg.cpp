#include <string_view>

#include "platform/known_folders.hpp"
#include "util/environment.hpp"
#include "util/own_file.hpp"

namespace velmora::platform {
namespace fs = std::filesystem;

namespace {

// The variable's value; none when it is unset or empty.
std::optional<std::string> env(const char* name) {
  auto v = environment_variable(name);
  if (v && v->empty()) return std::nullopt;
  return v;
}

Result<fs::path, std::string> xdg_base(const char* variable, const char* fallback) {
  if (auto v = env(variable); v && fs::path(*v).is_absolute()) return fs::path(*v);
  auto home = KnownFolders::home();
  if (!home) return home.error();
  return *home / fallback;
}

// A test's own place for a stand-in store; when the variable is unset the store lies in the state folder.
Result<fs::path, std::string> standin_path(const char* variable, const char* name) {
  if (auto v = env(variable)) {
    if (!fs::path(*v).is_absolute()) return std::string(variable) + " is not an absolute path";
    return fs::path(*v);
  }
  auto state = KnownFolders::state_home();
  if (!state) return state.error();
  return *state / kStateFolderName / name;
}

// A user-dirs.dirs is a few lines; room for far more, while a planted file costs no more than this.
constexpr std::size_t kUserDirsMaxBytes = 64 * 1024;

// Reads XDG_<NAME>_DIR from user-dirs.dirs ("$HOME/Downloads" form); the default folder when absent.
// The file is read on the main thread (the log export asks for Downloads): a link, a FIFO, a device
// or a huge file there is read as no file at all, never followed, waited on or read whole.
Result<fs::path, std::string> user_dir(const std::string& name, const char* fallback) {
  auto home = KnownFolders::home();
  if (!home) return home.error();
  auto config = xdg_base("XDG_CONFIG_HOME", ".config");
  auto text = config ? read_own_file(*config / "user-dirs.dirs", kUserDirsMaxBytes)
                     : Result<std::string, OwnFileError>(OwnFileError{OwnFileError::Kind::Missing, {}});
  if (text) {
    if (auto dir = detail::user_dir_in(*text, name, *home)) return *dir;
  }
  return *home / fallback;
}

}  // namespace

std::optional<fs::path> detail::user_dir_in(std::string_view text, std::string_view name, const fs::path& home) {
  const std::string prefix = "XDG_" + std::string(name) + "_DIR=\"";
  while (!text.empty()) {
    const auto end = text.find('\n');
    const std::string_view line = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    if (!line.starts_with(prefix) || line.size() < prefix.size() + 1 || line.back() != '"') continue;
    const std::string_view value = line.substr(prefix.size(), line.size() - prefix.size() - 1);
    if (value.starts_with("$HOME")) {
      // Every slash after "$HOME" goes: a path that stayed absolute would replace the home folder.
      const auto start = value.find_first_not_of('/', 5);
      return home / value.substr(start == std::string_view::npos ? value.size() : start);
    }
    if (fs::path(value).is_absolute()) return fs::path(value);
  }
  return std::nullopt;
}

Result<fs::path, std::string> KnownFolders::home() {
  auto h = env("HOME");
  if (!h) return std::string("the home folder is not known (HOME is not set)");
  if (!fs::path(*h).is_absolute()) return std::string("the home folder is not known (HOME is not an absolute path)");
  return fs::path(*h);
}
Result<fs::path, std::string> KnownFolders::local_app_data() { return xdg_base("XDG_DATA_HOME", ".local/share"); }
Result<fs::path, std::string> KnownFolders::roaming_app_data() { return xdg_base("XDG_CONFIG_HOME", ".config"); }
Result<fs::path, std::string> KnownFolders::state_home() { return xdg_base("XDG_STATE_HOME", ".local/state"); }
Result<fs::path, std::string> KnownFolders::downloads() { return user_dir("DOWNLOAD", "Downloads"); }
Result<fs::path, std::string> KnownFolders::desktop() { return user_dir("DESKTOP", "Desktop"); }
Result<fs::path, std::string> KnownFolders::registry_file() {
  return standin_path("VELMORA_REGISTRY_FILE", "registry.json");
}
Result<fs::path, std::string> KnownFolders::credential_store() {
  return standin_path("VELMORA_CREDENTIAL_STORE", "credential-store");
}

}  // namespace velmora::platform

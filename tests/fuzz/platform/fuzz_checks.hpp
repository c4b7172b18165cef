#pragma once
#include <algorithm>
#include <filesystem>
#include <optional>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/require.hpp"
#include "platform/known_folders.hpp"
#include "platform/linux/registry_store.hpp"
#include "platform/linux/single_instance_message.hpp"
#include "platform/proc_stat.hpp"
#include "platform/registry.hpp"
#include "support/temp_dir.hpp"
#include "util/atomic_file.hpp"

// What must hold for any registry file and any message of a second start. Shared by the fuzz targets
// and the unit test that replays their corpora.
namespace velmora::fuzz {

// Up to `limit` member names of an object (none when it is not one).
inline std::vector<std::string> some_names(const nlohmann::json& object, std::size_t limit) {
  std::vector<std::string> names;
  if (!object.is_object()) return names;
  for (const auto& [name, value] : object.items()) {
    if (names.size() == limit) break;
    names.push_back(name);
  }
  return names;
}

// A file the reader accepts must be safe for every operation of the registry (they index the
// document without further checks), and what the registry writes back must be accepted again.
inline void check_registry_file(std::string_view text) {
  const auto store = platform::detail::parse_registry_store(text);
  if (!store) {
    require(store.error().code == platform::kErrorInvalidData, "a refused store is invalid data");
    return;
  }
  require(store->is_object(), "an accepted store is an object");

  static const test::TempDir folder;
  const std::filesystem::path file = folder.path() / "registry.json";
  std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
  platform::Registry registry(file);
  const nlohmann::json keys = store->contains("keys") ? store->at("keys") : nlohmann::json();
  for (const std::string& key : some_names(keys, 3)) {
    for (const std::string& name : some_names(keys.at(key), 3)) {
      require(registry.get(key, name).ok(), "an accepted value reads");
      (void)platform::read_dword(registry, key, name);
      (void)platform::read_text(registry, key, name);
    }
    require(registry.open_key(key).ok(), "an accepted key opens");
    for (const std::string& name : some_names(keys.at(key), 1))
      require(registry.remove(key, name).ok(), "an accepted value is removed");
  }
  (void)registry.wininet_options();
  require(registry.set(platform::kInternetSettingsKey, "ProxyEnable", platform::RegValue::dword(1)).ok(),
          "a value is set in an accepted store");
  registry.record_wininet_option(39);
  const auto written = read_file(file);
  require(written.ok() && platform::detail::parse_registry_store(*written).ok(), "the store reads what it writes");
}

inline void check_instance_message(std::string_view bytes) {
  using platform::detail::decode;
  using platform::detail::encode;
  const auto message = decode(bytes);
  if (!message) return;
  require(bytes.size() <= platform::detail::max_second_start_message, "an accepted message is within the cap");
  require(encode(*message) == bytes, "a message has one encoding");
}

inline void check_proc_stat(std::string_view line) {
  const auto stat = platform::parse_proc_stat(line);
  if (!stat) return;
  require(line.find("(" + stat->name + ")") != std::string_view::npos, "the name is what the parentheses hold");
  require(stat->state != ' ', "the state is one letter");
  // Written back as the kernel writes it: fields 3 to 52, the ones not read as zeros.
  std::string again = "4242 (" + stat->name + ") " + stat->state + " " + std::to_string(stat->parent);
  for (int field = 5; field <= 52; ++field) {
    std::string value = "0";
    if (field == 14) value = std::to_string(stat->user_ticks);
    if (field == 15) value = std::to_string(stat->system_ticks);
    if (field == 22) value = std::to_string(stat->start_ticks);
    again += " " + value;
  }
  again += "\n";
  const auto read_again = platform::parse_proc_stat(again);
  require(read_again && read_again->name == stat->name && read_again->state == stat->state &&
              read_again->parent == stat->parent && read_again->user_ticks == stat->user_ticks &&
              read_again->system_ticks == stat->system_ticks && read_again->start_ticks == stat->start_ticks,
          "a stat line written back reads the same");
}

inline void check_user_dirs(std::string_view text) {
  const std::filesystem::path home = "/home/fuzz";
  for (const std::string name : {"DOWNLOAD", "DESKTOP"}) {
    const auto dir = platform::detail::user_dir_in(text, name, home);
    // Line by line: the first line that gives a folder is the answer.
    std::optional<std::filesystem::path> first;
    bool from_home = false;
    for (std::string_view rest = text; !first;) {
      const auto end = rest.find('\n');
      const std::string_view line = rest.substr(0, end);
      first = platform::detail::user_dir_in(line, name, home);
      from_home = line.substr(std::min(line.size(), name.size() + 10)).starts_with("$HOME");
      if (end == std::string_view::npos) break;
      rest.remove_prefix(end + 1);
    }
    require(first == dir, "the first line that fits wins");
    if (!dir) continue;
    require(dir->is_absolute(), "a user folder is absolute");
    require(!from_home || dir->native().starts_with(home.native()), "a $HOME folder lies in the home folder");
  }
}

}  // namespace velmora::fuzz

#pragma once
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/require.hpp"
#include "platform/linux/registry_store.hpp"
#include "platform/linux/single_instance_message.hpp"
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

  static const TempDir folder;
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

}  // namespace velmora::fuzz

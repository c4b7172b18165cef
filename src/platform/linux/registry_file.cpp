/*
 * Keeps registry-style values in one JSON file: each call takes the store's lock, reads the whole
 * document, changes it in memory and writes it back atomically, so changes from several processes
 * do not overwrite each other. Values live at keys/<key>/<name> as a numeric type plus the data in
 * lowercase hex, and a "wininet" array keeps a bounded list of recorded option numbers.
 * Registry::current hands out one Registry per store file. read_dword and read_text decode a value
 * read through get.
 */
#include <cerrno>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include "platform/known_folders.hpp"
#include "platform/linux/registry_lock.hpp"
#include "platform/linux/registry_store.hpp"
#include "platform/registry.hpp"
#include "util/atomic_file.hpp"
#include "util/own_file.hpp"
#include "util/strict_json.hpp"
#include "util/text.hpp"

namespace velmora::platform {
namespace fs = std::filesystem;
using detail::StoreLock;

namespace {

// When the list is full, each new option drops the oldest: 256 entries plus one push makes 257,
// and erasing the front brings it back to 256.
constexpr std::size_t kWininetRecordLimit = 256;

// A file the store did not write is kept aside and the store starts empty; one that cannot be moved
// stays an error, or the next write would replace it.
Result<json, RegError> start_empty(const fs::path& file) {
  if (auto kept = set_aside(file); !kept)
    return RegError{EIO, "the registry store is damaged and cannot be set aside (" + kept.error() + ")"};
  return json::object();
}

// Reads the whole store. A missing file is an empty store; a damaged one starts an empty store, so it
// can neither stop the client nor its proxy restore.
Result<json, RegError> load(const fs::path& file) {
  auto bytes = read_own_file(file);
  if (!bytes) {
    switch (bytes.error().kind) {
      case OwnFileError::Kind::Missing:
        return json::object();
      // An existing file that cannot be read is reported as EIO rather than set aside.
      case OwnFileError::Kind::Unreadable:
        return RegError{EIO, bytes.error().text};
      case OwnFileError::Kind::NotAFile:
      case OwnFileError::Kind::TooLarge:
        return start_empty(file);
    }
  }
  auto doc = detail::parse_registry_store(*bytes);
  // Content that parse_registry_store rejects is treated like a damaged file: kept aside, and the
  // store starts empty.
  if (!doc) return start_empty(file);
  return std::move(doc).value();
}

// Compact: an indented rewrite costs time in proportion to depth times size.
Result<void, RegError> store(const fs::path& file, const json& doc) {
  // The file is private to the user (0600); a failed write is reported as EIO with the writer's
  // message.
  auto written = write_file_atomic(file, dump_compact(doc), {.mode = 0600});
  if (!written) return RegError{EIO, written.error().message()};
  return {};
}

void record_options(json& doc, const std::vector<std::uint32_t>& options) {
  json& calls = doc["wininet"];
  // A missing "wininet" member, or one that is not an array, is replaced by an empty array before
  // recording.
  if (!calls.is_array()) calls = json::array();
  for (std::uint32_t option : options) {
    calls.push_back(option);
    if (calls.size() > kWininetRecordLimit) calls.erase(calls.begin());
  }
}

// Null when "keys", the key or the name is missing; the returned pointer is only valid while `doc`
// lives and is not changed.
const json* find_value(const json& doc, const std::string& key, const std::string& name) {
  auto keys = doc.find("keys");
  if (keys == doc.end()) return nullptr;
  auto values = keys->find(key);
  if (values == keys->end()) return nullptr;
  auto value = values->find(name);
  return value == values->end() ? nullptr : &*value;
}

}  // namespace

RegValue RegValue::text(std::string_view s, RegType type) {
  // The bytes are stored as given, with no terminating NUL added.
  return RegValue{type, std::vector<std::uint8_t>(s.begin(), s.end())};
}

RegValue RegValue::dword(std::uint32_t v) {
  // Little-endian byte order: 0x12345678 becomes {0x78, 0x56, 0x34, 0x12}.
  return RegValue{RegType::Dword,
                  {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v >> 16),
                   static_cast<std::uint8_t>(v >> 24)}};
}

Registry::Registry(fs::path file) : file_(std::move(file)) {}

Registry& Registry::current() {
  // One store per file the environment has named, so a process that hosts one client after another,
  // each in a home of its own (the in-process tests), reaches each home's store; a reference once
  // handed out stays valid.
  static std::mutex mutex;
  static std::map<fs::path, std::unique_ptr<Registry>> stores;
  auto file = KnownFolders::registry_file();
  std::lock_guard lock(mutex);
  // Without a usable store path, the entry is keyed by the empty path, and the reason is saved in
  // unusable_ so that every StoreLock on it fails with that reason.
  auto& store = stores[file ? *file : fs::path()];
  if (!store) {
    store = std::make_unique<Registry>(file ? *file : fs::path());
    if (!file) store->unusable_ = file.error();
  }
  return *store;
}

Result<std::optional<RegValue>, RegError> Registry::get(const std::string& key, const std::string& name) const {
  StoreLock lock(file_, unusable_);
  if (lock.error()) return *lock.error();
  auto doc = load(file_);
  if (!doc) return doc.error();
  const json* v = find_value(*doc, key, name);
  if (!v) return std::optional<RegValue>{};
  // The store's hex was checked when it was loaded.
  const std::string bytes = bytes_of_lower_hex(v->at("hex").get_ref<const std::string&>()).value_or(std::string());
  return std::optional<RegValue>(RegValue{static_cast<RegType>(v->at("type").get<std::uint32_t>()),
                                          std::vector<std::uint8_t>(bytes.begin(), bytes.end())});
}

Result<void, RegError> Registry::set(const std::string& key, const std::string& name, const RegValue& value) {
  return apply(key, {RegChange{name, value}});
}

Result<void, RegError> Registry::remove(const std::string& key, const std::string& name) {
  StoreLock lock(file_, unusable_);
  if (lock.error()) return *lock.error();
  auto doc = load(file_);
  if (!doc) return doc.error();
  // A value that is not there is not an error, and the file is not rewritten.
  if (!find_value(*doc, key, name)) return {};
  (*doc)["keys"][key].erase(name);
  return store(file_, *doc);
}

Result<void, RegError> Registry::apply(const std::string& key, const std::vector<RegChange>& changes,
                                       const std::vector<std::uint32_t>& wininet) {
  StoreLock lock(file_, unusable_);
  if (lock.error()) return *lock.error();
  auto doc = load(file_);
  if (!doc) return doc.error();
  // The copy lets the call skip the write when the changes and recording leave the document as it
  // was.
  const json before = *doc;
  json& values = (*doc)["keys"][key];
  for (const RegChange& change : changes) {
    if (change.value) {
      values[change.name] =
          json{{"type", static_cast<std::uint32_t>(change.value->type)}, {"hex", hex_lower(change.value->data)}};
    } else if (values.is_object()) {
      values.erase(change.name);
    }
  }
  record_options(*doc, wininet);
  if (*doc == before) return {};
  return store(file_, *doc);
}

Result<void, RegError> Registry::open_key(const std::string& key) {
  StoreLock lock(file_, unusable_);
  if (lock.error()) return *lock.error();
  auto doc = load(file_);
  if (!doc) return doc.error();
  // An existing key is left as it is, with no write.
  if (auto keys = doc->find("keys"); keys != doc->end() && keys->contains(key)) return {};
  (*doc)["keys"][key] = json::object();
  return store(file_, *doc);
}

void Registry::record_wininet_option(std::uint32_t option) { record_wininet_options({option}); }

void Registry::record_wininet_options(const std::vector<std::uint32_t>& options) {
  StoreLock lock(file_, unusable_);
  // Recording is best effort: a lock, load or write failure is dropped without a report.
  if (lock.error()) return;
  auto doc = load(file_);
  if (!doc) return;
  record_options(*doc, options);
  (void)store(file_, *doc);
}

std::vector<std::uint32_t> Registry::wininet_options() const {
  StoreLock lock(file_, unusable_);
  std::vector<std::uint32_t> out;
  if (lock.error()) return out;
  auto doc = load(file_);
  if (!doc) return out;
  if (auto calls = doc->find("wininet"); calls != doc->end())
    for (const auto& v : *calls) out.push_back(v.get<std::uint32_t>());
  return out;
}
Result<std::optional<std::uint32_t>, RegError> read_dword(const Registry& reg, const std::string& key,
                                                          const std::string& name) {
  auto v = reg.get(key, name);
  if (!v) return v.error();
  if (!v->has_value()) return std::optional<std::uint32_t>{};
  const RegValue& value = **v;
  // Both DWORD types hold four bytes, and the type picks the order: the bytes {0x12, 0x34, 0x56,
  // 0x78} read as 0x78563412 for Dword and as 0x12345678 for DwordBigEndian.
  if (value.type != RegType::Dword && value.type != RegType::DwordBigEndian)
    return RegError{kErrorBadFileType, os_error_text(kErrorBadFileType)};
  // Any length other than exactly four bytes is rejected as invalid data.
  if (value.data.size() != 4) return RegError{kErrorInvalidData, os_error_text(kErrorInvalidData)};
  const auto& d = value.data;
  std::uint32_t n =
      value.type == RegType::Dword
          ? (std::uint32_t(d[0]) | std::uint32_t(d[1]) << 8 | std::uint32_t(d[2]) << 16 | std::uint32_t(d[3]) << 24)
          : (std::uint32_t(d[3]) | std::uint32_t(d[2]) << 8 | std::uint32_t(d[1]) << 16 | std::uint32_t(d[0]) << 24);
  return std::optional<std::uint32_t>(n);
}

Result<std::optional<std::string>, RegError> read_text(const Registry& reg, const std::string& key,
                                                       const std::string& name) {
  auto v = reg.get(key, name);
  if (!v) return v.error();
  if (!v->has_value()) return std::optional<std::string>{};
  const RegValue& value = **v;
  if (value.type != RegType::Sz && value.type != RegType::ExpandSz && value.type != RegType::MultiSz)
    return RegError{kErrorBadFileType, os_error_text(kErrorBadFileType)};
  std::string s(value.data.begin(), value.data.end());
  while (!s.empty() && s.back() == '\0') s.pop_back();
  if (value.type == RegType::MultiSz)
    for (char& c : s)
      if (c == '\0') c = '\n';
  return std::optional<std::string>(std::move(s));
}

}  // namespace velmora::platform

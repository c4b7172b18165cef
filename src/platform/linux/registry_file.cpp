#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdlib>
#include <nlohmann/json.hpp>

#include "platform/linux/registry_store.hpp"
#include "platform/registry.hpp"
#include "util/atomic_file.hpp"

namespace velmora::platform {
namespace fs = std::filesystem;
using nlohmann::json;

namespace {

constexpr std::size_t kWininetRecordLimit = 256;

std::string to_hex(const std::vector<std::uint8_t>& bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (auto b : bytes) {
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

std::vector<std::uint8_t> from_hex(const std::string& hex) {
  std::vector<std::uint8_t> out;
  auto nibble = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return 0;
  };
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
    out.push_back(static_cast<std::uint8_t>(nibble(hex[i]) << 4 | nibble(hex[i + 1])));
  return out;
}

RegError errno_error() { return RegError{errno, os_error_text(errno)}; }

// Holds the store's lock file for the duration of one operation.
class StoreLock {
 public:
  explicit StoreLock(const fs::path& store) {
    std::error_code ec;
    fs::create_directories(store.parent_path(), ec);
    fd_ = ::open((store.string() + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd_ >= 0) {
      while (::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
      }
    }
  }
  ~StoreLock() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool ok() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

// Reads the whole store; a missing file is an empty store.
Result<json, RegError> load(const fs::path& file) {
  auto bytes = read_file(file);
  if (!bytes) return json::object();
  return detail::parse_registry_store(*bytes);
}

Result<void, RegError> store(const fs::path& file, const json& doc) {
  auto written = write_file_atomic(file, doc.dump(1), {.mode = 0600});
  if (!written) return RegError{5, written.error().message()};
  return {};
}

}  // namespace

RegValue RegValue::text(std::string_view s, RegType type) {
  return RegValue{type, std::vector<std::uint8_t>(s.begin(), s.end())};
}

RegValue RegValue::dword(std::uint32_t v) {
  return RegValue{RegType::Dword,
                  {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8),
                   static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 24)}};
}

Registry::Registry(fs::path file) : file_(std::move(file)) {}

Registry& Registry::current() {
  static Registry registry([] {
    if (const char* f = std::getenv("VELMORA_REGISTRY_FILE"); f && *f) return fs::path(f);
    if (const char* s = std::getenv("XDG_STATE_HOME"); s && *s) return fs::path(s) / "velmora" / "registry.json";
    const char* home = std::getenv("HOME");
    return fs::path(home && *home ? home : "/tmp") / ".local" / "state" / "velmora" / "registry.json";
  }());
  return registry;
}

Result<std::optional<RegValue>, RegError> Registry::get(const std::string& key, const std::string& name) const {
  StoreLock lock(file_);
  if (!lock.ok()) return errno_error();
  auto doc = load(file_);
  if (!doc) return doc.error();
  const json& keys = (*doc)["keys"];
  if (!keys.is_object() || !keys.contains(key) || !keys[key].contains(name)) return std::optional<RegValue>{};
  const json& v = keys[key][name];
  return std::optional<RegValue>(
      RegValue{static_cast<RegType>(v.value("type", 1u)), from_hex(v.value("hex", std::string()))});
}

Result<void, RegError> Registry::set(const std::string& key, const std::string& name, const RegValue& value) {
  StoreLock lock(file_);
  if (!lock.ok()) return errno_error();
  auto doc = load(file_);
  if (!doc) return doc.error();
  (*doc)["keys"][key][name] = json{{"type", static_cast<std::uint32_t>(value.type)}, {"hex", to_hex(value.data)}};
  return store(file_, *doc);
}

Result<void, RegError> Registry::remove(const std::string& key, const std::string& name) {
  StoreLock lock(file_);
  if (!lock.ok()) return errno_error();
  auto doc = load(file_);
  if (!doc) return doc.error();
  json& keys = (*doc)["keys"];
  if (!keys.is_object() || !keys.contains(key) || !keys[key].contains(name)) return {};
  keys[key].erase(name);
  return store(file_, *doc);
}

Result<void, RegError> Registry::open_key(const std::string& key) {
  StoreLock lock(file_);
  if (!lock.ok()) return errno_error();
  auto doc = load(file_);
  if (!doc) return doc.error();
  if ((*doc)["keys"].contains(key)) return {};
  (*doc)["keys"][key] = json::object();
  return store(file_, *doc);
}

void Registry::record_wininet_option(std::uint32_t option) {
  StoreLock lock(file_);
  if (!lock.ok()) return;
  auto doc = load(file_);
  if (!doc) return;
  json& calls = (*doc)["wininet"];
  if (!calls.is_array()) calls = json::array();
  calls.push_back(option);
  if (calls.size() > kWininetRecordLimit) calls.erase(calls.begin());
  (void)store(file_, *doc);
}

std::vector<std::uint32_t> Registry::wininet_options() const {
  StoreLock lock(file_);
  auto doc = load(file_);
  std::vector<std::uint32_t> out;
  if (!doc || !(*doc)["wininet"].is_array()) return out;
  for (const auto& v : (*doc)["wininet"]) out.push_back(v.get<std::uint32_t>());
  return out;
}

Result<std::optional<std::uint32_t>, RegError> read_dword(const Registry& reg, const std::string& key,
                                                          const std::string& name) {
  auto v = reg.get(key, name);
  if (!v) return v.error();
  if (!v->has_value()) return std::optional<std::uint32_t>{};
  const RegValue& value = **v;
  if (value.type != RegType::Dword && value.type != RegType::DwordBigEndian)
    return RegError{kErrorBadFileType, os_error_text(kErrorBadFileType)};
  if (value.data.size() != 4) return RegError{kErrorInvalidData, os_error_text(kErrorInvalidData)};
  const auto& d = value.data;
  std::uint32_t n = value.type == RegType::Dword
                        ? (std::uint32_t(d[0]) | std::uint32_t(d[1]) << 8 | std::uint32_t(d[2]) << 16 |
                           std::uint32_t(d[3]) << 24)
                        : (std::uint32_t(d[3]) | std::uint32_t(d[2]) << 8 | std::uint32_t(d[1]) << 16 |
                           std::uint32_t(d[0]) << 24);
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

#pragma once
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "util/result.hpp"

namespace velmora::platform {

// Value types, numbered as the Windows registry numbers them.
enum class RegType : std::uint32_t {
  Sz = 1,
  ExpandSz = 2,
  Binary = 3,
  Dword = 4,
  DwordBigEndian = 5,
  MultiSz = 7,
  Qword = 11,
};

struct RegValue {
  RegType type = RegType::Sz;
  std::vector<std::uint8_t> data;  // strings as UTF-8 without terminator; MULTI_SZ parts NUL-separated

  static RegValue text(std::string_view s, RegType type = RegType::Sz);
  static RegValue dword(std::uint32_t v);
  bool operator==(const RegValue&) const = default;
};

// One value of a key changed: set to `value`, or deleted when there is none.
struct RegChange {
  std::string name;
  std::optional<RegValue> value;
};

// Registry errors carry the Windows error code so callers can tell "bad type" (222) from "bad data" (13).
struct RegError {
  int code = 0;
  std::string message;
};
inline constexpr int kErrorBadFileType = 222;
inline constexpr int kErrorInvalidData = 13;

// The current user's registry: a typed value store. On Linux it is one JSON file shared by the client,
// its watchdog and the crash path; every call reads or rewrites the file under an exclusive file lock,
// so separate processes see each other's changes at once. A file that is not what the store writes
// (not JSON, another shape, a link, a special or huge file) is moved to "<file>.bad" and the store
// starts empty: the registry never throws and never stays unusable.
class Registry {
 public:
  explicit Registry(std::filesystem::path file);
  // The store this process uses: the one KnownFolders::registry_file() names at the call. When that
  // cannot be resolved every call fails with the resolver's text.
  static Registry& current();

  // A missing value is success with no value.
  Result<std::optional<RegValue>, RegError> get(const std::string& key, const std::string& name) const;
  Result<void, RegError> set(const std::string& key, const std::string& name, const RegValue& value);
  // Deleting a missing value is success.
  Result<void, RegError> remove(const std::string& key, const std::string& name);
  // Every change to `key` in one rewrite of the store: another process sees all of them or none. The
  // WinINet calls in `wininet` that announce the change are recorded in that same rewrite. A call that
  // would leave the store as it is does not rewrite it.
  Result<void, RegError> apply(const std::string& key, const std::vector<RegChange>& changes,
                               const std::vector<std::uint32_t>& wininet = {});
  // Creates the key when it does not exist (keys are implicit here; this checks the store is usable).
  Result<void, RegError> open_key(const std::string& key);

  // WinINet's "settings changed" and "refresh" calls, recorded in the store so tests can see them.
  void record_wininet_option(std::uint32_t option);
  void record_wininet_options(const std::vector<std::uint32_t>& options);
  std::vector<std::uint32_t> wininet_options() const;

  const std::filesystem::path& file() const { return file_; }

 private:
  std::filesystem::path file_;
  std::string unusable_;
};

// Registry calls wait at most five seconds for the store's lock held by another process, then fail
// with ETIMEDOUT ("the registry store is locked by another process"); a call made on a thread already
// inside a registry call fails at once (EDEADLK) rather than wait for itself.
// While alive, registry calls on this thread wait at most `limit` instead (negative: without a bound):
// the crash path runs on a thread that may have failed while holding the lock, and it must end the
// process rather than wait long.
class RegistryWaitLimit {
 public:
  explicit RegistryWaitLimit(std::chrono::milliseconds limit);
  ~RegistryWaitLimit();
  RegistryWaitLimit(const RegistryWaitLimit&) = delete;
  RegistryWaitLimit& operator=(const RegistryWaitLimit&) = delete;

 private:
  std::chrono::milliseconds previous_;
};

inline constexpr const char* kInternetSettingsKey = R"(Software\Microsoft\Windows\CurrentVersion\Internet Settings)";
inline constexpr const char* kRunKey = R"(Software\Microsoft\Windows\CurrentVersion\Run)";

// Typed reads over a registry value.
// A DWORD (or big-endian DWORD) of exactly 4 bytes; missing: none; other type: 222; other size: 13.
Result<std::optional<std::uint32_t>, RegError> read_dword(const Registry& reg, const std::string& key,
                                                          const std::string& name);
// SZ, EXPAND_SZ, MULTI_SZ (NULs turned into line breaks); missing: none; other type: 222.
Result<std::optional<std::string>, RegError> read_text(const Registry& reg, const std::string& key,
                                                       const std::string& name);

}  // namespace velmora::platform

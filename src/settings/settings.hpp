#pragma once
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>

#include "settings/prefs.hpp"
#include "util/result.hpp"

namespace velmora {

// The managed settings store: settings.json and the one Prefs record it holds. Readers take copies;
// every change goes through update(), which saves the whole record.
class Settings {
 public:
  // Reads <folder>/settings.json; a missing, unreadable or malformed file gives the defaults, and
  // such a file is kept as settings.json.bad.
  static Settings load(const std::filesystem::path& folder);

  Settings(std::filesystem::path path, Prefs prefs) : path_(std::move(path)), prefs_(std::move(prefs)) {}
  Settings(Settings&& other) noexcept
      : path_(std::move(other.path_)), prefs_(std::move(other.prefs_)), file_current_(other.file_current_) {}

  Prefs get() const;
  // Applies the change and saves the record atomically; nothing is written when the record is
  // unchanged and the file already holds it. On a failed save the change stays in memory and the
  // error is the system's message.
  Result<Prefs, std::string> update(const std::function<void(Prefs&)>& change);
  Result<Prefs, std::string> set_last_route(std::string key);

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
  mutable std::mutex mutex_;
  Prefs prefs_;
  bool file_current_ = false;  // the file holds exactly the saved form of prefs_
};

}  // namespace velmora

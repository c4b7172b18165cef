#pragma once
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "settings/prefs.hpp"
#include "util/result.hpp"

namespace velmora {

class SettingsFlusher;

// The managed settings store: settings.json and the one Prefs record it holds. Readers take copies;
// every change goes through update(), which saves the whole record.
class Settings {
 public:
  // Flushes the saved file to disk; runs on the store's own thread.
  using Flush = std::function<void(const std::filesystem::path&)>;

  // Reads <folder>/settings.json; a missing, unreadable or malformed file gives the defaults. Such a
  // file, or anything but a plain file in its place (a folder, a link, a FIFO), is kept aside as
  // settings.json.bad (or a numbered name after it) with a line on standard error, so saves succeed.
  static Settings load(const std::filesystem::path& folder);

  Settings(std::filesystem::path path, Prefs prefs);
  Settings(Settings&& other) noexcept;
  // Waits for the last flush.
  ~Settings();

  // Never waits for a save.
  Prefs get() const;
  // Applies the change and saves the record atomically; nothing is written when the record is
  // unchanged and the file already holds it. On a failed save the change stays in memory and the
  // error is the system's message. Setters run on the main thread: the new file is in place when
  // this returns, and its flush to disk follows on the store's own thread, so a burst of changes
  // costs no disk flush each.
  Result<Prefs, std::string> update(const std::function<void(Prefs&)>& change);
  Result<Prefs, std::string> set_last_route(std::string key);

  // Replaces the flush to disk (tests hold it to show that nothing waits for it).
  void flush_with(Flush flush);

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
  mutable std::mutex mutex_;  // guards prefs_ alone: readers never wait for a file
  Prefs prefs_;
  std::mutex save_mutex_;  // one save at a time, each writing the record as its own change left it
  std::unique_ptr<SettingsFlusher> flusher_;
};

}  // namespace velmora

#include "settings/settings.hpp"

#include <iostream>

#include "settings/prefs_json.hpp"
#include "settings/settings_flusher.hpp"
#include "util/atomic_file.hpp"
#include "util/own_file.hpp"

namespace velmora {
namespace {

// A file that cannot be read would be replaced by the defaults at the first save: it is moved aside
// first, so the user's preferences can still be recovered from it. Anything else in its place (a
// folder, a link, a FIFO) would make every save fail, each change lasting only until exit: it is moved
// aside too (a link itself, never its target). Loading never fails, and either outcome is said on
// standard error, since the defaults now apply.
void keep_aside(const std::filesystem::path& path) {
  if (auto kept = set_aside(path); !kept)
    std::cerr << "velmora: settings.json cannot be read, nor kept aside (" << kept.error()
              << "); the next change of a setting replaces it\n";
  else
    std::cerr << "velmora: settings.json could not be read; kept it as " << kept->string()
              << " and started with the defaults\n";
}

}  // namespace

Settings Settings::load(const std::filesystem::path& folder) {
  auto path = folder / "settings.json";
  Prefs prefs;
  auto bytes = read_own_file(path);
  std::optional<Prefs> read;
  if (bytes) {
    if (auto parsed = prefs_from_json_text(*bytes)) read = std::move(*parsed);
  }
  if (read) {
    prefs = std::move(*read);
  } else if (bytes || bytes.error().kind != OwnFileError::Kind::Missing) {
    keep_aside(path);
  }
  Settings settings(std::move(path), std::move(prefs));
  return settings;
}

Settings::Settings(std::filesystem::path path, Prefs prefs)
    : path_(std::move(path)),
      prefs_(std::move(prefs)),
      flusher_(std::make_unique<SettingsFlusher>(path_, flush_to_disk)) {}

Settings::Settings(Settings&& other) noexcept
    : path_(std::move(other.path_)), prefs_(std::move(other.prefs_)), flusher_(std::move(other.flusher_)) {}

Settings::~Settings() = default;

void Settings::flush_with(Flush flush) { flusher_->replace(std::move(flush)); }

Prefs Settings::get() const {
  std::lock_guard lock(mutex_);
  return prefs_;
}

Result<Prefs, std::string> Settings::update(const std::function<void(Prefs&)>& change) {
  std::lock_guard save(save_mutex_);
  Prefs saved;
  {
    std::lock_guard lock(mutex_);
    change(prefs_);
    saved = prefs_;
  }
  // Written through a temporary file so a crash mid-save never leaves a torn file (which would reset
  // every preference at the next start). The rename alone keeps that promise to a crash of the
  // process; the flush to disk, which can take seconds on a busy disk, is the flusher's.
  auto written = write_file_atomic(path_, prefs_to_json_text(saved), {.mode = 0600, .durable = false});
  if (!written) {
    const AppError& e = written.error();
    return e.text();
  }
  flusher_->request();
  return saved;
}

Result<Prefs, std::string> Settings::set_last_route(std::string key) {
  return update([&](Prefs& p) { p.lastRoute = std::move(key); });
}

}  // namespace velmora

#include "settings/settings.hpp"

#include "settings/prefs_json.hpp"
#include "util/atomic_file.hpp"
#include "util/own_file.hpp"

namespace velmora {

Settings Settings::load(const std::filesystem::path& folder) {
  auto path = folder / "settings.json";
  Prefs prefs;
  if (auto bytes = read_own_file(path)) {
    if (auto read = prefs_from_json_text(*bytes)) prefs = std::move(*read);
  }
  return Settings(std::move(path), std::move(prefs));
}

Prefs Settings::get() const {
  std::lock_guard lock(mutex_);
  return prefs_;
}

Result<Prefs, std::string> Settings::update(const std::function<void(Prefs&)>& change) {
  std::lock_guard lock(mutex_);
  change(prefs_);
  // Written through a temporary file so a crash mid-save never leaves a torn file (which would reset
  // every preference at the next start).
  auto written = write_file_atomic(path_, prefs_to_json_text(prefs_), {.mode = 0600});
  if (!written) {
    const AppError& e = written.error();
    return e.text();
  }
  return prefs_;
}

Result<Prefs, std::string> Settings::set_last_route(std::string key) {
  return update([&](Prefs& p) { p.lastRoute = std::move(key); });
}

}  // namespace velmora

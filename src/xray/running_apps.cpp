/*
 * Turns the executable paths of running processes into the program names offered for split
 * tunnelling. Paths under system folders and the client's own programs are dropped, and the
 * remaining file names are sorted with case-insensitive duplicates removed.
 */
#include "xray/running_apps.hpp"

#include <algorithm>
#include <filesystem>

#include "util/text.hpp"

namespace velmora::xray {
namespace fs = std::filesystem;

const std::vector<std::string>& system_program_folders() {
  // Built once on first use; the trailing slashes keep "/usr/sbin/" from matching a folder such as
  // "/usr/sbinx".
  static const std::vector<std::string> folders{"/sbin/", "/usr/sbin/", "/usr/libexec/", "/usr/lib/systemd/",
                                                "/lib/systemd/"};
  return folders;
}

bool is_own_executable(std::string_view name) {
  // Whole-name match: "Xray" counts, "xray2" does not.
  const std::string name_lower = ascii_lower(name);
  return name_lower == "xray" || name_lower == "velmora" || name_lower == "velmora-watchdog" ||
         name_lower == "velmora-helper" || name_lower == "velmora-elevate";
}

std::vector<std::string> app_names_from_paths(const std::vector<std::string>& executable_paths) {
  std::vector<std::string> names;
  for (std::string_view path : executable_paths) {
    const auto& system = system_program_folders();
    if (std::any_of(system.begin(), system.end(),
                    [&](const std::string& folder) { return ascii_istarts_with(path, folder); }))
      continue;
    std::string name = fs::path(path).filename().string();
    // A path ending in a separator has an empty file name and is skipped.
    if (name.empty() || is_own_executable(name)) continue;
    names.push_back(std::move(name));
  }
  // Sorting by lowercase makes case variants adjacent for unique; being stable, it keeps of "Foo"
  // and "foo" the one met first.
  std::stable_sort(names.begin(), names.end(),
                   [](const std::string& a, const std::string& b) { return ascii_lower(a) < ascii_lower(b); });
  auto repeat = std::unique(names.begin(), names.end(),
                            [](const std::string& a, const std::string& b) { return ascii_iequals(a, b); });
  names.erase(repeat, names.end());
  return names;
}

}  // namespace velmora::xray

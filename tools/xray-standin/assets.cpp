/*
 * Looks a data file up in the folder named by XRAY_LOCATION_ASSET, then beside the running
 * executable found through /proc/self/exe; the first place holding a regular file of that name
 * wins.
 */
#include "assets.hpp"

#include "util/environment.hpp"

namespace velmora::standin {

std::optional<std::filesystem::path> find_asset(std::string_view name) {
  std::error_code ec;
  if (const auto folder = environment_variable("XRAY_LOCATION_ASSET"); folder && !folder->empty()) {
    auto path = std::filesystem::path(*folder) / name;
    if (std::filesystem::is_regular_file(path, ec)) return path;
  }
  // A failed readlink leaves ec set, so the executable's folder is skipped and the search gives
  // nullopt.
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (!ec) {
    auto path = exe.parent_path() / name;
    if (std::filesystem::is_regular_file(path, ec)) return path;
  }
  return std::nullopt;
}

}  // namespace velmora::standin

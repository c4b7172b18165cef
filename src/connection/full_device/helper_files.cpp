/*
 * Finds and prepares the files a helper session uses. It builds the default setup's folder and
 * expected digests, and the paths of per-session marker and stop files. It also copies the
 * installed core and wintun.dll into the source folder, each with the SHA-256 of the installed
 * file. check_full_device_files copies the core first, then the first wintun.dll it finds, and
 * returns both digests only when both copies succeeded.
 */
#include "connection/full_device/helper_files.hpp"

#include "build_settings.hpp"
#include "connection/core_locations.hpp"
#include "connection/full_device/digests.hpp"
#include "connection/full_device/full_device_setup.hpp"
#include "util/atomic_file.hpp"
#include "util/environment.hpp"
#include "util/app_error.hpp"

namespace velmora::full_device {
namespace fs = std::filesystem;

FullDeviceSetup default_full_device_setup() {
  FullDeviceSetup setup;
  const auto program_files = environment_variable("ProgramFiles");
  // An unset or empty ProgramFiles falls back to the build's program folder.
  setup.helper_folder =
      fs::path(program_files && !program_files->empty() ? *program_files : build::program_files) / "velmora-helper";
  setup.xray_sha = build::xray_sha256;
  setup.wintun_sha = build::wintun_sha256;
  return setup;
}

fs::path session_file_path(const fs::path& helper_folder, const std::string& kind, const std::string& id) {
  // Kind "done" and id "abc" give helper_folder/"done-abc".
  return helper_folder / (kind + "-" + id);
}

// Stop files sit in the client's runtime folder, not the helper's folder.
fs::path stop_file_path(const fs::path& runtime_dir, const std::string& id) { return runtime_dir / ("tun-stop-" + id); }

Status copy_installed_file(const fs::path& source, const fs::path& folder, const std::string& name) {
  std::error_code ec;
  // An error while checking also reads as missing.
  if (!fs::exists(source, ec)) return AppError::system_proxy(name + " is missing from the installation");
  // Overwriting replaces a copy left by an earlier session.
  fs::copy_file(source, folder / name, fs::copy_options::overwrite_existing, ec);
  if (ec) return AppError::system_proxy(name + ": " + os_error_text(ec.value()));
  return {};
}

namespace {

// The installed file's digest, then its copy.
Result<std::string> copy_with_digest(const fs::path& installed, const fs::path& folder, const std::string& name) {
  std::error_code ec;
  if (!fs::exists(installed, ec)) return AppError::system_proxy(name + " is missing from the installation");
  // The bytes are read before copying, so the digest is always the installed file's, never the
  // copy's.
  auto bytes = read_file(installed);
  if (!bytes) return AppError::system_proxy(name + ": " + bytes.error().text());
  if (auto copied = copy_installed_file(installed, folder, name); !copied) return copied.error();
  return sha256_upper_hex(*bytes);
}

}  // namespace

Result<InstalledDigests> check_full_device_files(const CoreLocations& locations, const fs::path& source_folder) {
  auto core = core_executable(locations);
  if (!core) return AppError::system_proxy(std::string(kHelperCore) + " is missing from the installation");
  InstalledDigests digests;
  auto xray = copy_with_digest(*core, source_folder, kHelperCore);
  if (!xray) return xray.error();
  digests.xray = std::move(*xray);

  // Search order: each core folder in turn, then resource_dir/binaries, then resource_dir itself.
  std::vector<fs::path> candidates;
  for (const auto& folder : locations.core_folders) candidates.push_back(folder / kWintun);
  if (locations.resource_dir) {
    candidates.push_back(*locations.resource_dir / "binaries" / kWintun);
    candidates.push_back(*locations.resource_dir / kWintun);
  }
  for (const auto& candidate : candidates) {
    std::error_code ec;
    if (!fs::exists(candidate, ec)) continue;
    auto wintun = copy_with_digest(candidate, source_folder, kWintun);
    // A candidate that exists but fails to read or copy ends the search; later candidates are not
    // tried.
    if (!wintun) return wintun.error();
    digests.wintun = std::move(*wintun);
    return digests;
  }
  // The core copy made above stays in the source folder.
  return AppError::system_proxy(std::string(kWintun) + " is missing from the installation");
}

}  // namespace velmora::full_device

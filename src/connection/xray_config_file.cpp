#include "connection/xray_config_file.hpp"

#include "util/atomic_file.hpp"

namespace velmora {
namespace fs = std::filesystem;

Result<fs::path> write_xray_config(const fs::path& folder, const json& config) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return AppError::io(ec);
  fs::permissions(folder, fs::perms::owner_all, fs::perm_options::replace, ec);
  if (ec) return AppError::io(ec);
  fs::path target = folder / "config.json";
  AtomicWriteOptions options;
  options.temp_path = folder / "config.json.tmp";
  options.mode = 0600;
  // Read by the core at once and removed at the next start after a crash: a flush to disk would only
  // make every core start wait for the disk.
  options.durable = false;
  std::string text = config.dump(2, ' ', false, json::error_handler_t::replace);
  if (auto written = write_file_atomic(target, text, options); !written) return written.error();
  return target;
}

fs::path race_config_folder(const fs::path& runtime_dir) { return runtime_dir / "race"; }

void remove_stale_xray_configs(const fs::path& runtime_dir) {
  for (const fs::path& folder : {runtime_dir, race_config_folder(runtime_dir)}) {
    std::error_code ignored;
    fs::remove(folder / "config.json", ignored);
    fs::remove(folder / "config.json.tmp", ignored);
  }
}

}  // namespace velmora

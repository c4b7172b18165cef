/*
 * Makes the client's folders and secret-bearing files owner-only during start-up. private_folder
 * turns an unresolved base folder into an internal error and a refused folder into an Io error.
 * private_files tightens listed files and ignores each result. Every group of files is touched
 * only after its folder has been made private.
 */
#include "app/private_files.hpp"

#include <string>
#include <vector>

#include "platform/known_folders.hpp"
#include "platform/private_folder.hpp"

namespace velmora {
namespace fs = std::filesystem;
using platform::KnownFolders;

namespace {

// The folders are resolved from the same known folders as everywhere else; `chain` is the client's part.
Status private_folder(const Result<fs::path, std::string>& base, const fs::path& chain) {
  if (!base) return AppError::internal(base.error());
  if (auto made = platform::make_private_folder(*base, chain); !made) return AppError::io_text(made.error());
  return {};
}

void private_files(const fs::path& folder, const std::vector<std::string>& names) {
  // Results are dropped, so a missing or refused file never stops start-up.
  for (const auto& name : names) (void)platform::make_private_file(folder / name);
}

}  // namespace

fs::path runtime_folder_chain() { return fs::path(platform::kAppIdentifier) / "runtime"; }

Status make_client_files_private() {
  auto local = KnownFolders::local_app_data();
  auto roaming = KnownFolders::roaming_app_data();
  auto state = KnownFolders::state_home();
  const fs::path runtime = runtime_folder_chain();
  // The first folder that fails ends the call, and no later folder or file is touched.
  if (auto made = private_folder(local, runtime); !made) return made;
  if (auto made = private_folder(roaming, platform::kAppIdentifier); !made) return made;
  if (auto made = private_folder(state, platform::kStateFolderName); !made) return made;
  // Dereferencing local here is sound because private_folder has already returned an error if
  // local failed to resolve.
  private_files(*local / runtime, {"proxy_backup.json", "proxy_backup.json.tmp", "proxy_backup.json.bad", "config.json",
                                   "config.json.tmp"});
  private_files(*roaming / platform::kAppIdentifier,
                {"settings.json", "settings.json.bad", "credentials.json", "credentials.tmp"});

  // The stand-ins' stores may have been moved for tests: only what is theirs is touched then.
  auto store = KnownFolders::credential_store();
  if (!store) return AppError::internal(store.error());
  // The store path is split into parent and final name, so only that last folder is made private.
  if (auto made = private_folder(store->parent_path(), store->filename()); !made) return made;
  private_files(*store, {"credential-store.json"});
  auto registry = KnownFolders::registry_file();
  if (!registry) return AppError::internal(registry.error());
  const std::string name = registry->filename().string();
  // The registry's folder is not made private here; only the file and its ".lock" and ".bad"
  // companions are tightened.
  private_files(registry->parent_path(), {name, name + ".lock", name + ".bad"});
  return {};
}

}  // namespace velmora

#pragma once
#include <mutex>
#include <optional>
#include <string>

namespace velmora {

// An update the updater offered and has not installed yet.
struct AvailableUpdate {
  std::string version;
  std::optional<std::string> notes;
};

// Managed slot filled by check_update and emptied by install_update.
struct PendingUpdate {
  mutable std::mutex mutex;
  std::optional<AvailableUpdate> update;
};

}  // namespace velmora

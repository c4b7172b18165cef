#pragma once
#include <filesystem>

#include "util/result.hpp"

namespace velmora::shell::gtk {

// Makes the folder that keeps the pages' storage and caches private to the user: missing folders of
// the path are created 0700, and the folder itself, when it exists, must be a directory of this user
// and is narrowed to 0700. The path must be absolute. The error's text names the path and the fault.
Status prepare_data_folder(const std::filesystem::path& folder);

}  // namespace velmora::shell::gtk

#pragma once
#include <filesystem>

#include "util/result.hpp"

namespace velmora {

// Where the runtime folder lies under the local application data folder (com.velmora.app/runtime):
// the chain of the client's own folders that is walked without following a link.
std::filesystem::path runtime_folder_chain();

// Creates every folder of the client owner-only (0700) and tightens those that exist: the local and
// roaming application folders, the runtime folder and the stand-ins' state folder; then makes every
// file in them that holds a secret or a setting 0600. A folder that is a link, not a folder or another
// user's ends start-up with a message naming it (Io); a file that is a link or special is left for its
// reader, which refuses it.
Status make_client_files_private();

}  // namespace velmora

#pragma once
#include "util/result.hpp"

namespace velmora {

// Creates every folder of the client owner-only (0700) and tightens those that exist: the local and
// roaming application folders, the runtime folder and the stand-ins' state folder; then makes every
// file in them that holds a secret or a setting 0600. A folder that is a link, not a folder or another
// user's ends start-up with a message naming it (Io); a file that is a link or special is left for its
// reader, which refuses it.
Status make_client_files_private();

}  // namespace velmora

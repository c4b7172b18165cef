#pragma once
#include <filesystem>
#include <string>

#include "platform/unique_fd.hpp"
#include "util/result.hpp"

namespace velmora::platform {

// Creates `base`/`chain` one folder at a time, each owner-only (0700), and tightens the folders of the
// chain that already exist to 0700. `base` is the user's own folder (such as ~/.local/share): created
// with the usual mode when missing, never changed. A folder of the chain that is a symbolic link, not a
// folder, or another user's is refused, so the client never works in a folder someone else can swap,
// read or write. The error names the folder.
Result<void, std::string> make_private_folder(const std::filesystem::path& base, const std::filesystem::path& chain);

// The same walk, keeping the last folder open: a file made in it through the descriptor (openat) is
// made in the folder that was checked, even when a link is swapped in along the path afterwards.
Result<UniqueFd, std::string> open_private_folder(const std::filesystem::path& base,
                                                  const std::filesystem::path& chain);

// Makes an existing file of the client owner-only (0600); a missing file is fine. A symbolic link, a
// special file or another user's file is refused and left as it is.
Result<void, std::string> make_private_file(const std::filesystem::path& file);

}  // namespace velmora::platform

#pragma once
#include <cstddef>
#include <filesystem>
#include <string>

#include "util/result.hpp"

namespace velmora {

// Far above anything the client writes into its own files; bounds the work a planted file can cause.
inline constexpr std::size_t kOwnFileMaxBytes = std::size_t{4} << 20;

struct OwnFileError {
  enum class Kind {
    Missing,     // nothing at the path
    NotAFile,    // a symbolic link, a folder, a FIFO, a device or a socket
    TooLarge,    // more than the limit
    Unreadable,  // any other failure of the system
  };
  Kind kind;
  std::string text;
};

// Reads a file the client keeps in its own folders. The last component is never followed when it is a
// symbolic link, nothing but a regular file is read, opening never blocks (a FIFO has no writer to wait
// for) and a file over `max_bytes` is refused without reading it whole.
Result<std::string, OwnFileError> read_own_file(const std::filesystem::path& path,
                                                std::size_t max_bytes = kOwnFileMaxBytes);

// Moves whatever stands at the path (a link itself, never its target) out of the way, so that what could
// not be read is kept for inspection and the name is free again: to "<path>.bad", replacing an older
// copy there; when that copy cannot be replaced (a folder with something in it, a file where a folder
// comes, a folder where a file comes), to the first of "<path>.bad.1", "<path>.bad.2", ... that can
// be taken the same way, so that no number of older copies makes it fail. The name it was kept under, or the system's
// reason it could not be moved.
Result<std::filesystem::path, std::string> set_aside(const std::filesystem::path& path);

// The same for the entry `name` of the folder open as `folder`, so that nothing swapped in along the
// folder's path since it was opened is followed; the name it was kept under is in that folder too.
Result<std::filesystem::path, std::string> set_aside_at(int folder, const std::filesystem::path& name);

}  // namespace velmora

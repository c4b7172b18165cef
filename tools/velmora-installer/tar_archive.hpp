#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "util/result.hpp"

namespace velmora::installer {

// One member of a package archive: a folder or a regular file, its path relative to the client's
// folder ("binaries/xray"), its permission bits and, for a file, its bytes (a view into the archive).
struct TarEntry {
  std::string path;
  bool directory = false;
  unsigned mode = 0;
  std::string_view data;
};

// Reads a POSIX ustar archive whole before anything is written. Refused: a damaged header, a member
// that is not a plain file or folder (links, devices, extended headers), an absolute path or one
// that climbs out with "..", and an archive that ends early.
Result<std::vector<TarEntry>, std::string> read_tar(std::string_view archive);

}  // namespace velmora::installer

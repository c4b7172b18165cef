#pragma once
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "tar_archive.hpp"
#include "util/result.hpp"

namespace velmora::installer {

// Whether every member could be put in place under `folder`: each folder on the way is a real
// folder (not a link), the folder a file goes into (or the nearest one that exists) can be written,
// and a file being replaced is a plain file on the same file system as its folder, so it can be
// renamed away and back. The client asks this before it disconnects; the installer asks again.
Result<void, std::string> check_replaceable(const std::vector<TarEntry>& entries, const std::filesystem::path& folder);

// Renames a file within its folder: 0, or -1 with errno set. rename(2), but a test hands in one that
// fails where it is told to.
using MoveFile = std::function<int(const std::filesystem::path& from, const std::filesystem::path& to)>;
int rename_file(const std::filesystem::path& from, const std::filesystem::path& to);

// What an install changed, kept so that it can be taken back until the new client has started: the
// files it replaced wait beside their places under a backup name.
class Installed {
 public:
  Installed() = default;
  Installed(Installed&&) = default;
  Installed& operator=(Installed&&) = default;

  // The new client has started: the replaced files go.
  void keep();
  // The replaced files go back, the files that replaced nothing and the folders made for them go.
  // The first thing that could not be put back, if any.
  Result<void, std::string> undo();

 private:
  friend Result<Installed, std::string> unpack(const std::vector<TarEntry>& entries,
                                               const std::filesystem::path& folder, const MoveFile& move);
  struct Placed {
    std::filesystem::path target;
    std::filesystem::path backup;  // empty: the file was new
  };
  std::vector<Placed> placed_;
  std::vector<std::filesystem::path> made_folders_;
};

// Puts the archive's members into `folder`, replacing files of the same name. Every file is first
// written beside its place under a temporary name; only when all of them are written are they
// renamed into place (with `move`), each old file renamed to its backup name first. Any failure takes
// back what was done, so the installed client stays as it was.
Result<Installed, std::string> unpack(const std::vector<TarEntry>& entries, const std::filesystem::path& folder,
                                      const MoveFile& move = rename_file);

}  // namespace velmora::installer

/*
 * Replaces files in the client's folder from a list of TarEntry values so that the change can be
 * kept or taken back as a whole. unpack first checks every target with check_replaceable, then
 * creates missing folders, then writes each file's bytes to a sibling named with ".velmora-new".
 * Only after that does it move each one over its target, keeping the old file as ".velmora-old".
 * The returned Installed records each placed file and each created folder; keep() deletes the
 * backups, while undo() restores them in reverse order. Any failure inside unpack undoes what it
 * had done so far.
 */
#include "unpack.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <optional>

namespace velmora::installer {
namespace fs = std::filesystem;

namespace {

constexpr const char* kPartSuffix = ".velmora-new";
constexpr const char* kBackupSuffix = ".velmora-old";

std::string failure(const std::string& what, const fs::path& path, int code) {
  return "couldn't " + what + " " + path.string() + ": " + std::generic_category().message(code);
}

fs::path with_suffix(const fs::path& path, const char* suffix) {
  fs::path out = path;
  out += suffix;
  return out;
}

Result<void, std::string> writable(const fs::path& folder) {
  if (::access(folder.c_str(), W_OK) != 0)
    return folder.string() + " cannot be written: " + std::generic_category().message(errno);
  return {};
}

// Walks from `root` down to the folder `relative` names: every part that exists must be a real
// folder; the deepest one that exists must be writable. Its device, for the same-file-system check.
Result<dev_t, std::string> check_folder(const fs::path& root, const fs::path& relative) {
  fs::path at = root;
  struct stat st {};
  if (::lstat(root.c_str(), &st) != 0) return failure("look at", root, errno);
  if (!S_ISDIR(st.st_mode)) return root.string() + " is not a folder";
  // A missing part ends the walk. It and everything under it will be made by make_folders, so the
  // existing folder that holds it is the one that must be writable.
  for (const auto& part : relative) {
    const fs::path next = at / part;
    struct stat next_st {};
    if (::lstat(next.c_str(), &next_st) != 0) {
      if (errno != ENOENT) return failure("look at", next, errno);
      break;
    }
    // lstat does not follow links, so a link in the way is seen and refused rather than walked
    // through.
    if (S_ISLNK(next_st.st_mode)) return next.string() + " is a link";
    if (!S_ISDIR(next_st.st_mode)) return next.string() + " is in the way and is not a folder";
    at = next;
    st = next_st;
  }
  if (auto ok = writable(at); !ok) return ok.error();
  // The device of the deepest existing folder, which is where the target's new folders and file
  // will live.
  return st.st_dev;
}

Result<void, std::string> make_folders(const fs::path& root, const fs::path& relative, unsigned mode,
                                       std::vector<fs::path>& made) {
  fs::path at = root;
  for (const auto& part : relative) {
    at /= part;
    struct stat st {};
    if (::lstat(at.c_str(), &st) == 0) {
      if (!S_ISDIR(st.st_mode)) return at.string() + " is in the way and is not a folder";
      continue;
    }
    if (errno != ENOENT) return failure("look at", at, errno);
    // Created folders are recorded in the order made, shallow first, so undo can remove them
    // deepest first. mkdir's mode is still reduced by the umask.
    if (::mkdir(at.c_str(), mode) != 0) return failure("make", at, errno);
    made.push_back(at);
  }
  return {};
}

Result<void, std::string> write_part(const fs::path& part, const TarEntry& entry) {
  ::unlink(part.c_str());
  const int fd = ::open(part.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return failure("write", part, errno);
  std::size_t written = 0;
  while (written < entry.data.size()) {
    const ssize_t n = ::write(fd, entry.data.data() + written, entry.data.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      const int code = n < 0 ? errno : EIO;
      ::close(fd);
      return failure("write", part, code);
    }
    written += static_cast<std::size_t>(n);
  }
  // The final permissions are set only after the bytes are in. fsync puts the content on disk
  // before the rename makes it the target.
  if (::fchmod(fd, entry.mode) != 0 || ::fsync(fd) != 0) {
    const int code = errno;
    ::close(fd);
    return failure("write", part, code);
  }
  if (::close(fd) != 0) return failure("write", part, errno);
  return {};
}

}  // namespace

int rename_file(const fs::path& from, const fs::path& to) { return ::rename(from.c_str(), to.c_str()); }

Result<void, std::string> check_replaceable(const std::vector<TarEntry>& entries, const fs::path& folder) {
  for (const auto& entry : entries) {
    const fs::path relative(entry.path);
    auto device = check_folder(folder, entry.directory ? relative : relative.parent_path());
    if (!device) return device.error();
    if (entry.directory) continue;
    const fs::path target = folder / relative;
    struct stat st {};
    if (::lstat(target.c_str(), &st) != 0) {
      // No target yet: the file will be new, and nothing else needs checking.
      if (errno == ENOENT || errno == ENOTDIR) continue;
      return failure("look at", target, errno);
    }
    if (S_ISLNK(st.st_mode)) return target.string() + " is a link";
    if (S_ISDIR(st.st_mode)) return target.string() + " is a folder";
    if (!S_ISREG(st.st_mode)) return target.string() + " is not a plain file";
    // rename cannot move a file across file systems, so a target on a different device from its
    // folder could not be swapped in place.
    if (st.st_dev != *device) return target.string() + " is on another file system than its folder";
  }
  return {};
}

void Installed::keep() {
  // Once kept, the backups are gone and both lists are empty, so a later undo changes nothing.
  for (const auto& placed : placed_)
    if (!placed.backup.empty()) ::unlink(placed.backup.c_str());
  placed_.clear();
  made_folders_.clear();
}

Result<void, std::string> Installed::undo() {
  std::optional<std::string> first;
  // Walks the placed files newest first. An empty backup means the file did not exist before, so
  // it is deleted; otherwise its backup is renamed back over it.
  for (auto it = placed_.rbegin(); it != placed_.rend(); ++it) {
    const int done =
        it->backup.empty() ? ::unlink(it->target.c_str()) : ::rename(it->backup.c_str(), it->target.c_str());
    // Every file is still tried after a failure; only the first error is reported.
    if (done != 0 && !first) first = failure("put back", it->target, errno);
  }
  // Reverse order removes inner folders before their parents; rmdir leaves in place any folder
  // that is not empty.
  for (auto it = made_folders_.rbegin(); it != made_folders_.rend(); ++it) ::rmdir(it->c_str());
  placed_.clear();
  made_folders_.clear();
  if (first) return *first;
  return {};
}

Result<Installed, std::string> unpack(const std::vector<TarEntry>& entries, const fs::path& folder,
                                      const MoveFile& move) {
  if (auto checked = check_replaceable(entries, folder); !checked) return checked.error();
  Installed installed;
  std::vector<fs::path> parts;
  // Whatever happened so far is taken back; the first failure is the one reported.
  const auto give_up = [&](std::string reason) -> Result<Installed, std::string> {
    // Parts already moved into place no longer exist under their part name, so this removes only
    // the unplaced ones.
    for (const auto& part : parts) ::unlink(part.c_str());
    (void)installed.undo();
    return reason;
  };

  for (const auto& entry : entries) {
    const fs::path relative(entry.path);
    const fs::path parent = entry.directory ? relative : relative.parent_path();
    // Folders from the archive keep their mode but always let the owner in (mode | 0700) so files
    // can be written inside them. Folders needed only as parents of files get 0755.
    if (auto made = make_folders(folder, parent, entry.directory ? (entry.mode | 0700) : 0755, installed.made_folders_);
        !made)
      return give_up(made.error());
  }

  for (const auto& entry : entries) {
    if (entry.directory) continue;
    // Every file is written in full before any target is touched, so a failed write leaves the
    // existing files as they were.
    const fs::path part = with_suffix(folder / entry.path, kPartSuffix);
    parts.push_back(part);
    if (auto written = write_part(part, entry); !written) return give_up(written.error());
  }

  std::size_t next_part = 0;
  for (const auto& entry : entries) {
    if (entry.directory) continue;
    const fs::path target = folder / entry.path;
    // parts holds one path per file, in the order of entries, so next_part advances only for files
    // and stays aligned with them.
    const fs::path& part = parts[next_part];
    Installed::Placed placed{target, {}};
    struct stat st {};
    if (::lstat(target.c_str(), &st) == 0) {
      // Checked again since check_replaceable, because only a regular file can be backed up and
      // restored by rename.
      if (!S_ISREG(st.st_mode)) return give_up(target.string() + " is not a plain file");
      placed.backup = with_suffix(target, kBackupSuffix);
      ::unlink(placed.backup.c_str());
      if (move(target, placed.backup) != 0) return give_up(failure("replace", target, errno));
    }
    if (move(part, target) != 0) {
      const int code = errno;
      // Not yet among the placed files that give_up takes back: the old one goes back here.
      if (!placed.backup.empty()) move(placed.backup, target);
      return give_up(failure("replace", target, code));
    }
    // Recorded only once both moves have succeeded, so undo restores exactly the files that were
    // changed.
    installed.placed_.push_back(std::move(placed));
    ++next_part;
  }
  return installed;
}

}  // namespace velmora::installer

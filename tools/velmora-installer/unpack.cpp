#include "unpack.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace velmora::installer {
namespace fs = std::filesystem;

namespace {

constexpr const char* kPartSuffix = ".velmora-new";

std::string failure(const std::string& what, const fs::path& path, int code) {
  return "couldn't " + what + " " + path.string() + ": " + std::strerror(code);
}

// Makes each missing folder on the way to `path` below `root`; a link or a file in the way is refused.
Result<void, std::string> make_folders(const fs::path& root, const fs::path& relative, unsigned mode) {
  fs::path at = root;
  for (const auto& part : relative) {
    at /= part;
    struct stat st {};
    if (::lstat(at.c_str(), &st) == 0) {
      if (!S_ISDIR(st.st_mode)) return at.string() + " is in the way and is not a folder";
      continue;
    }
    if (errno != ENOENT) return failure("look at", at, errno);
    if (::mkdir(at.c_str(), mode) != 0) return failure("make", at, errno);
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
  if (::fchmod(fd, entry.mode) != 0 || ::fsync(fd) != 0) {
    const int code = errno;
    ::close(fd);
    return failure("write", part, code);
  }
  if (::close(fd) != 0) return failure("write", part, errno);
  return {};
}

}  // namespace

Result<void, std::string> unpack(const std::vector<TarEntry>& entries, const fs::path& folder) {
  for (const auto& entry : entries) {
    const fs::path relative(entry.path);
    const fs::path parent = entry.directory ? relative : relative.parent_path();
    if (auto made = make_folders(folder, parent, entry.directory ? (entry.mode | 0700) : 0755); !made) return made;
  }

  std::vector<fs::path> parts;
  const auto discard = [&parts] {
    for (const auto& part : parts) ::unlink(part.c_str());
  };
  for (const auto& entry : entries) {
    if (entry.directory) continue;
    const fs::path target = folder / entry.path;
    struct stat st {};
    if (::lstat(target.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
      discard();
      return target.string() + " is a folder";
    }
    fs::path part = target;
    part += kPartSuffix;
    parts.push_back(part);
    if (auto written = write_part(part, entry); !written) {
      discard();
      return written;
    }
  }

  std::size_t placed = 0;
  for (const auto& entry : entries) {
    if (entry.directory) continue;
    const fs::path target = folder / entry.path;
    if (::rename(parts[placed].c_str(), target.c_str()) != 0) {
      const int code = errno;
      parts.erase(parts.begin(), parts.begin() + static_cast<std::ptrdiff_t>(placed));
      discard();
      return failure("replace", target, code);
    }
    ++placed;
  }
  return {};
}

}  // namespace velmora::installer

#include "util/own_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace velmora {
namespace fs = std::filesystem;

namespace {

OwnFileError error_of(int code) {
  switch (code) {
    case ENOENT:
      return {OwnFileError::Kind::Missing, os_error_text(code)};
    case ELOOP:  // O_NOFOLLOW met a symbolic link
    case ENXIO:  // a Unix socket
    case EISDIR:
      return {OwnFileError::Kind::NotAFile, "not a regular file"};
    default:
      return {OwnFileError::Kind::Unreadable, os_error_text(code)};
  }
}

OwnFileError too_large(std::size_t max_bytes) {
  return {OwnFileError::Kind::TooLarge, "larger than " + std::to_string(max_bytes) + " bytes"};
}

}  // namespace

Result<std::string, OwnFileError> read_own_file(const fs::path& path, std::size_t max_bytes) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return error_of(errno);
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat st {};
  if (::fstat(fd, &st) != 0) return error_of(errno);
  if (!S_ISREG(st.st_mode)) return OwnFileError{OwnFileError::Kind::NotAFile, "not a regular file"};
  if (st.st_size < 0 || static_cast<std::uintmax_t>(st.st_size) > max_bytes) return too_large(max_bytes);
  std::string out;
  out.reserve(static_cast<std::size_t>(st.st_size));
  char buffer[16384];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return error_of(errno);
    }
    if (n == 0) break;
    // The file may grow while it is read.
    if (out.size() + static_cast<std::size_t>(n) > max_bytes) return too_large(max_bytes);
    out.append(buffer, static_cast<std::size_t>(n));
  }
  return out;
}

Result<fs::path, std::string> set_aside(const fs::path& path) { return set_aside_at(AT_FDCWD, path); }

Result<fs::path, std::string> set_aside_at(int folder, const fs::path& name) {
  const std::string base = name.string() + ".bad";
  for (std::uint64_t n = 0;; ++n) {
    fs::path aside = n == 0 ? fs::path(base) : fs::path(base + "." + std::to_string(n));
    if (::renameat(folder, name.c_str(), folder, aside.c_str()) == 0) return aside;
    const int code = errno;
    // Only an older copy of another kind stands in the way; anything else fails every name alike. The
    // copy is looked at, so the search ends: each name it passes is an entry of the folder.
    struct stat st {};
    const bool in_the_way = code == EISDIR || code == ENOTDIR || code == ENOTEMPTY || code == EEXIST;
    if (!in_the_way || ::fstatat(folder, aside.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return os_error_text(code);
  }
}

}  // namespace velmora

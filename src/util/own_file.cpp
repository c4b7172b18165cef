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

bool set_aside(const fs::path& path) {
  fs::path aside = path.string() + ".bad";
  return std::rename(path.c_str(), aside.c_str()) == 0;
}

}  // namespace velmora

/*
 * write_file_atomic writes into a temporary file beside the target and renames it over the target.
 * read_file reads one regular file whole. Both report OS failures as Io AppErrors that carry
 * errno's text.
 */
#include "util/atomic_file.hpp"
#include "util/write_all.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace velmora {
namespace fs = std::filesystem;

namespace {
// Must run right after the failing call: each branch below builds the error before close or unlink
// can overwrite errno.
AppError errno_error() { return AppError::io(std::error_code(errno, std::system_category())); }
}  // namespace

Status write_file_atomic(const fs::path& target, std::string_view bytes, const AtomicWriteOptions& options) {
  std::error_code ec;
  if (target.has_parent_path()) {
    fs::create_directories(target.parent_path(), ec);
    if (ec) return AppError::io(ec);
  }
  // The default "<target>.tmp" sits in the same folder, which keeps the rename on one filesystem;
  // a temp_path on another filesystem makes rename fail.
  fs::path temp = options.temp_path.empty() ? fs::path(target.string() + ".tmp") : options.temp_path;
  // A fresh file, never one that something planted at the temporary path (a link, a FIFO).
  ::unlink(temp.c_str());
  // O_EXCL with O_NOFOLLOW makes the open fail, rather than write through, if anything reappears
  // at the path after the unlink.
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, options.mode);
  if (fd < 0) return errno_error();
  // fchmod sets the mode exactly, because the mode given to open is reduced by the umask.
  if (!write_all(fd, bytes) || ::fchmod(fd, options.mode) != 0 || (options.durable && ::fsync(fd) != 0)) {
    AppError err = errno_error();
    ::close(fd);
    ::unlink(temp.c_str());
    return err;
  }
  // close can report a delayed write error, so its failure also discards the temporary file.
  if (::close(fd) != 0) {
    AppError err = errno_error();
    ::unlink(temp.c_str());
    return err;
  }
  // On failure the old target is left untouched and only the temporary file is removed.
  if (::rename(temp.c_str(), target.c_str()) != 0) {
    AppError err = errno_error();
    ::unlink(temp.c_str());
    return err;
  }
  return {};
}

Result<std::string> read_file(const fs::path& path) {
  // O_NONBLOCK keeps the open from waiting for a FIFO's writer, and O_NOCTTY stops a terminal from
  // becoming the controlling terminal.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return errno_error();
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    AppError err = errno_error();
    ::close(fd);
    return err;
  }
  // fstat runs on the open descriptor, so the file checked is the one read.
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    return AppError::io_text("not a regular file");
  }
  std::string out;
  char buf[16384];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      // A read interrupted by a signal is retried rather than reported.
      if (errno == EINTR) continue;
      AppError err = errno_error();
      ::close(fd);
      return err;
    }
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return out;
}

}  // namespace velmora

/*
 * Creates a session's stop file, an empty file whose presence asks its helper to stop, and removes
 * it once the helper is done.
 */
#include "connection/full_device/stop_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include "connection/full_device/helper_files.hpp"

namespace velmora::full_device {

Status write_stop_file(const FullDeviceSession& session) {
  const auto path = stop_file_path(session.runtime_dir, session.session_id);
  // O_NOFOLLOW makes the open fail on a link, O_TRUNC leaves an existing file empty, and
  // O_NONBLOCK keeps a FIFO at the path from blocking the open; only the file's existence matters.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
  if (fd < 0) return AppError::io(std::error_code(errno, std::system_category()));
  ::close(fd);
  return {};
}

void remove_stop_file(const FullDeviceSession& session) {
  std::error_code ec;
  // The error_code overload keeps a failure from throwing; a missing file is not an error.
  std::filesystem::remove(stop_file_path(session.runtime_dir, session.session_id), ec);
}

}  // namespace velmora::full_device

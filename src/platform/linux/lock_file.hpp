#pragma once
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "platform/unique_fd.hpp"
#include "util/result.hpp"

namespace velmora::platform::detail {

// Takes the exclusive flock on an open file, waiting until `deadline` when there is one (the result is
// then ETIMEDOUT), else for as long as it takes: 0, or the errno of the failure.
int take_flock(int fd, std::optional<std::chrono::steady_clock::time_point> deadline);

struct LockFileError {
  int code;
  std::string text;
};

// Takes the exclusive flock on the lock file's folder, open as `folder`, while damage at the lock
// file's path is set aside; the caller bounds the wait and says what a wait too long means.
using FolderLock = std::function<std::optional<LockFileError>(int folder)>;

// The folder's lock as take_flock takes it; a wait past the deadline fails with ETIMEDOUT and `timeout_text`.
FolderLock folder_lock_until(std::optional<std::chrono::steady_clock::time_point> deadline, std::string timeout_text);

// Opens a lock file, the file `path` in the folder open as `folder`, made owner-only when missing,
// through the folder's descriptor; a link at its path is never followed and opening never waits.
// Anything but a plain file there (a folder, a link of any kind, a FIFO, a socket) holds nothing a lock
// needs and would fail every later lock for good: it is set aside as "<path>.bad" (said on standard
// error) and a fresh file made. Texts call the file `what`.
Result<UniqueFd, LockFileError> open_lock_file(int folder, const std::filesystem::path& path, const std::string& what,
                                               const FolderLock& lock_folder);

}  // namespace velmora::platform::detail

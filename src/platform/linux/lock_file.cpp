#include "platform/linux/lock_file.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <cerrno>
#include <iostream>
#include <thread>

#include "util/own_file.hpp"

namespace velmora::platform::detail {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr auto kLockRetryPause = 10ms;
// Opening the lock file again after its damage was set aside: only something that plants new damage
// as fast as it is moved away outlasts this.
constexpr int kOpenAttempts = 3;

LockFileError system_error(int code) { return {code, os_error_text(code)}; }

// Moves aside what stands at the lock file's path, unless it is a plain file or gone by now. Done under
// a lock on the folder, looking again there first: of two calls that met the same damage, the later one
// then never moves the fresh file the earlier one made and may already hold.
std::optional<LockFileError> set_aside_damage(int folder, const fs::path& path, const std::string& what,
                                              const FolderLock& lock_folder) {
  // A descriptor of its own, so that closing it lets go of the folder's lock and of nothing else.
  UniqueFd locked(::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!locked) return system_error(errno);
  if (auto failed = lock_folder(locked.get())) return failed;
  const fs::path name = path.filename();
  struct stat st {};
  if (::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
    return errno == ENOENT ? std::nullopt : std::optional(system_error(errno));
  if (S_ISREG(st.st_mode)) return std::nullopt;
  auto kept = set_aside_at(folder, name);
  if (!kept) return LockFileError{EIO, what + " is damaged and cannot be set aside (" + kept.error() + ")"};
  std::cerr << "velmora: " << what << " was not a plain file; kept it as " << (path.parent_path() / *kept).string()
            << "\n";
  return std::nullopt;
}

}  // namespace

int take_flock(int fd, std::optional<std::chrono::steady_clock::time_point> deadline) {
  while (::flock(fd, deadline ? LOCK_EX | LOCK_NB : LOCK_EX) != 0) {
    const int code = errno;
    if (code == EINTR) continue;
    if (code != EWOULDBLOCK) return code;
    if (std::chrono::steady_clock::now() >= *deadline) return ETIMEDOUT;
    std::this_thread::sleep_for(kLockRetryPause);
  }
  return 0;
}

FolderLock folder_lock_until(std::optional<std::chrono::steady_clock::time_point> deadline, std::string timeout_text) {
  return [deadline, timeout_text = std::move(timeout_text)](int folder) -> std::optional<LockFileError> {
    const int code = take_flock(folder, deadline);
    if (code == 0) return std::nullopt;
    if (code == ETIMEDOUT) return LockFileError{code, timeout_text};
    return system_error(code);
  };
}

Result<UniqueFd, LockFileError> open_lock_file(int folder, const fs::path& path, const std::string& what,
                                               const FolderLock& lock_folder) {
  for (int attempt = 1;; ++attempt) {
    UniqueFd fd(::openat(folder, path.filename().c_str(),
                         O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0600));
    if (fd) {
      struct stat st {};
      if (::fstat(fd.get(), &st) != 0) return system_error(errno);
      if (S_ISREG(st.st_mode)) return fd;
    } else if (const int code = errno; code != ELOOP && code != EISDIR && code != ENXIO) {
      // ELOOP: a link; EISDIR: a folder; ENXIO: a socket. Anything else is no damage of the path.
      return system_error(code);
    }
    if (attempt == kOpenAttempts) return LockFileError{EIO, what + " is not a plain file"};
    fd.reset();
    if (auto failed = set_aside_damage(folder, path, what, lock_folder)) return *failed;
  }
}

}  // namespace velmora::platform::detail

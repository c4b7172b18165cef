#include "platform/linux/registry_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>

#include "util/own_file.hpp"

namespace velmora::platform {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

using Clock = std::chrono::steady_clock;

constexpr auto kLockRetryPause = 10ms;
// Calls come from the main thread too (the start-up entry, the proxy's values): another process that
// keeps the lock must not hold the window with it. A holder that is working rewrites the file in far
// less, even on a busy disk.
constexpr std::chrono::milliseconds kLockWaitLimit = 5s;
// Opening the lock file again after its damage was set aside: only something that plants new damage
// as fast as it is moved away outlasts this.
constexpr int kLockOpenAttempts = 3;

// How long calls on this thread may wait for the store's lock (negative: as long as it takes), and how
// many registry calls this thread is inside.
thread_local std::chrono::milliseconds lock_wait_limit{kLockWaitLimit};
thread_local int calls_inside = 0;

RegError errno_error(int code) { return RegError{code, os_error_text(code)}; }

RegError lock_timeout() { return RegError{ETIMEDOUT, "the registry store is locked by another process"}; }

// The lock on an open file (the lock file, or the store's folder while the lock file is repaired).
std::optional<RegError> take_flock(int fd, bool limited, Clock::time_point deadline) {
  while (::flock(fd, limited ? LOCK_EX | LOCK_NB : LOCK_EX) != 0) {
    const int code = errno;
    if (code == EINTR) continue;
    if (code != EWOULDBLOCK) return errno_error(code);
    if (Clock::now() >= deadline) return lock_timeout();
    std::this_thread::sleep_for(kLockRetryPause);
  }
  return std::nullopt;
}

// The store's own folder is private; the folders above it are the user's.
void make_folder(const fs::path& folder) {
  std::error_code ec;
  if (fs::exists(folder, ec)) return;
  fs::create_directories(folder.parent_path(), ec);
  ::mkdir(folder.c_str(), 0700);
}

// Moves aside what stands at the lock file's path, unless it is a plain file or gone by now. Done under
// a lock on the store's folder, looking again there first: of two calls that met the same damage, the
// later one then never moves the fresh file the earlier one made and may already hold.
std::optional<RegError> set_aside_damaged_lock(const fs::path& lock, bool limited, Clock::time_point deadline) {
  UniqueFd folder(::open(lock.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!folder) return errno_error(errno);
  if (auto failed = take_flock(folder.get(), limited, deadline)) return failed;
  struct stat st {};
  if (::lstat(lock.c_str(), &st) != 0) return errno == ENOENT ? std::nullopt : std::optional(errno_error(errno));
  if (S_ISREG(st.st_mode)) return std::nullopt;
  if (auto kept = set_aside(lock); !kept)
    return RegError{EIO, "the registry store's lock file is damaged and cannot be set aside (" + kept.error() + ")"};
  return std::nullopt;
}

// The lock file, made when missing; a link at its path is never followed, and opening it never waits.
Result<UniqueFd, RegError> open_lock_file(const fs::path& lock, bool limited, Clock::time_point deadline) {
  for (int attempt = 1;; ++attempt) {
    UniqueFd fd(::open(lock.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0600));
    if (fd) {
      struct stat st {};
      if (::fstat(fd.get(), &st) != 0) return errno_error(errno);
      if (S_ISREG(st.st_mode)) return fd;
    } else if (const int code = errno; code != ELOOP && code != EISDIR && code != ENXIO) {
      // ELOOP: a link; EISDIR: a folder; ENXIO: a socket. Anything else is no damage of the path.
      return errno_error(code);
    }
    if (attempt == kLockOpenAttempts) return RegError{EIO, "the registry store's lock file is not a plain file"};
    fd.reset();
    if (auto failed = set_aside_damaged_lock(lock, limited, deadline)) return *failed;
  }
}

}  // namespace

namespace detail {

StoreLock::StoreLock(const fs::path& store, const std::string& unusable) {
  if (!unusable.empty()) {
    error_ = RegError{ENOENT, unusable};
    return;
  }
  const bool limited = lock_wait_limit.count() >= 0;
  if (limited && calls_inside > 0) {
    error_ = errno_error(EDEADLK);
    return;
  }
  const auto deadline = Clock::now() + lock_wait_limit;
  make_folder(store.parent_path());
  auto opened = open_lock_file(store.string() + ".lock", limited, deadline);
  if (!opened) {
    error_ = opened.error();
    return;
  }
  fd_ = std::move(*opened);
  if (auto failed = take_flock(fd_.get(), limited, deadline)) {
    error_ = failed;
    return;
  }
  ++calls_inside;
}

StoreLock::~StoreLock() {
  if (!error_) --calls_inside;
}

}  // namespace detail

RegistryWaitLimit::RegistryWaitLimit(std::chrono::milliseconds limit) : previous_(lock_wait_limit) {
  lock_wait_limit = limit;
}

RegistryWaitLimit::~RegistryWaitLimit() { lock_wait_limit = previous_; }

}  // namespace velmora::platform

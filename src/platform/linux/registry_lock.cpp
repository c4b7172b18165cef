#include "platform/linux/registry_lock.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <chrono>

#include "platform/linux/lock_file.hpp"

namespace velmora::platform {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

using Clock = std::chrono::steady_clock;

// Calls come from the main thread too (the start-up entry, the proxy's values): another process that
// keeps the lock must not hold the window with it. A holder that is working rewrites the file in far
// less, even on a busy disk.
constexpr std::chrono::milliseconds kLockWaitLimit = 5s;

// How long calls on this thread may wait for the store's lock (negative: as long as it takes), and how
// many registry calls this thread is inside.
thread_local std::chrono::milliseconds lock_wait_limit{kLockWaitLimit};
thread_local int calls_inside = 0;

RegError errno_error(int code) { return RegError{code, os_error_text(code)}; }

RegError lock_timeout() { return RegError{ETIMEDOUT, "the registry store is locked by another process"}; }

// The lock on the store's lock file.
std::optional<RegError> take_lock(int fd, bool limited, Clock::time_point deadline) {
  const int code = detail::take_flock(fd, limited ? std::optional(deadline) : std::nullopt);
  if (code == 0) return std::nullopt;
  return code == ETIMEDOUT ? lock_timeout() : errno_error(code);
}

// The store's own folder is private; the folders above it are the user's.
void make_folder(const fs::path& folder) {
  std::error_code ec;
  if (fs::exists(folder, ec)) return;
  fs::create_directories(folder.parent_path(), ec);
  ::mkdir(folder.c_str(), 0700);
}

// The lock file, made when missing and repaired when damaged (detail::open_lock_file).
Result<UniqueFd, RegError> open_store_lock(const fs::path& store, bool limited, Clock::time_point deadline) {
  const fs::path folder_path = store.has_parent_path() ? store.parent_path() : fs::path(".");
  make_folder(folder_path);
  UniqueFd folder(::open(folder_path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!folder) return errno_error(errno);
  auto opened = detail::open_lock_file(
      folder.get(), store.string() + ".lock", "the registry store's lock file",
      detail::folder_lock_until(limited ? std::optional(deadline) : std::nullopt, lock_timeout().message));
  if (!opened) return RegError{opened.error().code, opened.error().text};
  return std::move(opened).value();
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
  auto opened = open_store_lock(store, limited, deadline);
  if (!opened) {
    error_ = opened.error();
    return;
  }
  fd_ = std::move(*opened);
  if (auto failed = take_lock(fd_.get(), limited, deadline)) {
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

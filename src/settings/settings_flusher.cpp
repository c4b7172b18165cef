/*
 * Runs a caller-supplied flush of one file on a worker thread that the first request starts. The
 * flush runs without the lock held, so a request made during a flush sets pending_ again and
 * brings exactly one more flush. The destructor sets stopping_, and run still serves a pending
 * request before it returns.
 */
#include "settings/settings_flusher.hpp"

#include <fcntl.h>
#include <unistd.h>

namespace velmora {

void flush_to_disk(const std::filesystem::path& file) {
  for (const auto& path : {file, file.parent_path()}) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) continue;
    (void)::fsync(fd);
    ::close(fd);
  }
}

SettingsFlusher::SettingsFlusher(std::filesystem::path file, Flush flush)
    : file_(std::move(file)), flush_(std::move(flush)) {}

SettingsFlusher::~SettingsFlusher() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void SettingsFlusher::request() {
  {
    std::lock_guard lock(mutex_);
    pending_ = true;
    if (!thread_.joinable()) thread_ = std::thread([this] { run(); });
  }
  wake_.notify_all();
}

void SettingsFlusher::replace(Flush flush) {
  std::lock_guard lock(mutex_);
  flush_ = std::move(flush);
}

void SettingsFlusher::run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    wake_.wait(lock, [&] { return pending_ || stopping_; });
    if (!pending_) return;
    pending_ = false;
    // Copied under the lock so that replace may swap flush_ while this copy runs unlocked, and so
    // that request never waits on a slow flush.
    Flush flush = flush_;
    lock.unlock();
    flush(file_);
    lock.lock();
  }
}

}  // namespace velmora

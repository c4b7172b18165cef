/*
 * Plays a user program that watches a folder through inotify on its own thread. The constructor
 * registers the watch and then starts the thread. The first close-after-write or move-in event for
 * `name_` makes the thread overwrite that file with `bytes_`, record whether the open succeeded,
 * create `done_`, and stop. The destructor signals the eventfd so that a thread still waiting
 * wakes and returns, then joins it before closing both descriptors.
 */
#include "support/change_after_write.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cstdint>

#include "util/write_all.hpp"

namespace velmora::test {

ChangeAfterWrite::ChangeAfterWrite(std::filesystem::path folder, std::string name, std::string bytes,
                                   std::filesystem::path done)
    : folder_(std::move(folder)), name_(std::move(name)), bytes_(std::move(bytes)), done_(std::move(done)) {
  inotify_ = ::inotify_init1(IN_CLOEXEC);
  wake_ = ::eventfd(0, EFD_CLOEXEC);
  // Watched before the thread starts, so no write after the constructor is missed.
  ::inotify_add_watch(inotify_, folder_.c_str(), IN_CLOSE_WRITE | IN_MOVED_TO);
  thread_ = std::thread([this] { watch(); });
}

ChangeAfterWrite::~ChangeAfterWrite() {
  const std::uint64_t one = 1;
  (void)!::write(wake_, &one, sizeof one);
  thread_.join();
  ::close(inotify_);
  ::close(wake_);
}

void ChangeAfterWrite::watch() {
  alignas(inotify_event) char buffer[4096];
  for (;;) {
    pollfd fds[2] = {{inotify_, POLLIN, 0}, {wake_, POLLIN, 0}};
    // A failed poll, for example one interrupted by a signal, is simply retried.
    if (::poll(fds, 2, -1) < 0) continue;
    // The wake signal wins even when inotify events are pending.
    if (fds[1].revents) return;
    const ssize_t n = ::read(inotify_, buffer, sizeof buffer);
    for (ssize_t at = 0; at < n;) {
      const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
      // Events vary in length: a fixed header followed by `len` bytes of NUL-padded name.
      at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      // Events with no name concern the watched folder itself.
      if (event->len == 0 || name_ != event->name) continue;
      // There is no O_CREAT, so a file already moved away makes the open fail and leaves
      // `changed_` false.
      const int fd = ::open((folder_ / name_).c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
      if (fd >= 0) {
        (void)write_all(fd, bytes_);
        ::close(fd);
      }
      changed_.store(fd >= 0);
      // `done_` is created even when the change failed, so a waiter is never left hanging.
      const int flag = ::open(done_.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
      if (flag >= 0) ::close(flag);
      return;
    }
  }
}

}  // namespace velmora::test

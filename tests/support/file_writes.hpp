#pragma once
#include <sys/inotify.h>
#include <unistd.h>

#include <climits>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>

// Counts the times a file is written by a rename onto it (an atomic rewrite), or also opened for
// writing and closed (written in place), while the watch lives. The kernel queues the event when the
// rename or the close happens, so a count taken after the writer has returned is exact, without waiting.
namespace velmora::test {

class FileWrites {
 public:
  enum class Counted { Renames, AllWrites };

  explicit FileWrites(const std::filesystem::path& file, Counted counted = Counted::Renames)
      : name_(file.filename().string()), fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    std::filesystem::create_directories(file.parent_path());
    // The kernel folds an event into an unread one just like it, cookie aside, so two renames onto the
    // file in a row would count once; the temporary file's move between them keeps them apart, as the
    // opening between two closes does.
    std::uint32_t events = IN_MOVED_FROM | IN_MOVED_TO;
    if (counted == Counted::AllWrites) events |= IN_OPEN | IN_CLOSE_WRITE;
    if (fd_ >= 0) ::inotify_add_watch(fd_, file.parent_path().c_str(), events);
  }
  ~FileWrites() {
    if (fd_ >= 0) ::close(fd_);
  }
  FileWrites(const FileWrites&) = delete;
  FileWrites& operator=(const FileWrites&) = delete;

  // The writes of the file since the last call; -1 when the watch could not be set up.
  int take() {
    if (fd_ < 0) return -1;
    int count = 0;
    alignas(inotify_event) char buffer[16 * (sizeof(inotify_event) + NAME_MAX + 1)];
    for (;;) {
      ssize_t got = ::read(fd_, buffer, sizeof buffer);
      if (got <= 0) return count;
      for (ssize_t at = 0; at < got;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
        if ((event->mask & (IN_MOVED_TO | IN_CLOSE_WRITE)) && event->len > 0 && name_ == event->name) ++count;
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      }
    }
  }

 private:
  std::string name_;
  int fd_;
};

}  // namespace velmora::test

#pragma once
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

namespace velmora::test {

// A folder its user cannot write while this lives, as a system-wide install is to its user. The write
// bits go (the mode comes back after), and where that does not stop the writer (root) the folder is
// made immutable as well. `ok()` is false where neither holds (a file system without the immutable
// flag): the test should skip.
class ReadOnlyFolder {
 public:
  explicit ReadOnlyFolder(std::filesystem::path folder)
      : folder_(std::move(folder)), mode_(std::filesystem::status(folder_).permissions()) {
    namespace fs = std::filesystem;
    fs::permissions(folder_, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                    fs::perm_options::remove);
    if (::access(folder_.c_str(), W_OK) == 0) immutable_ = set_immutable(true);
  }
  ~ReadOnlyFolder() {
    if (immutable_) set_immutable(false);
    std::filesystem::permissions(folder_, mode_);
  }
  ReadOnlyFolder(const ReadOnlyFolder&) = delete;
  ReadOnlyFolder& operator=(const ReadOnlyFolder&) = delete;
  bool ok() const { return ::access(folder_.c_str(), W_OK) != 0; }

 private:
  bool set_immutable(bool on) const {
    const int fd = ::open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    int flags = 0;
    bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    if (done) {
      flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
      done = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    }
    ::close(fd);
    return done;
  }

  std::filesystem::path folder_;
  std::filesystem::perms mode_;
  bool immutable_ = false;
};

}  // namespace velmora::test

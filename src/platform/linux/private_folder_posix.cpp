#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "platform/private_folder.hpp"
#include "platform/unique_fd.hpp"

namespace velmora::platform {
namespace fs = std::filesystem;

namespace {

constexpr mode_t kFolderMode = 0700;
constexpr mode_t kFileMode = 0600;

std::string failure(const fs::path& path, int code) { return path.string() + ": " + os_error_text(code); }

}  // namespace

Result<UniqueFd, std::string> open_private_folder(const fs::path& base, const fs::path& chain) {
  std::error_code ec;
  fs::create_directories(base, ec);
  if (ec) return failure(base, ec.value());
  UniqueFd folder(::open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!folder) return failure(base, errno);
  fs::path walked = base;
  for (const fs::path& part : chain) {
    if (part.empty() || part == ".") continue;
    walked /= part;
    if (part == ".." || part.has_root_directory()) return walked.string() + " is not a folder of the client";
    // Each step goes from the folder already checked, so no link swapped in above it is followed.
    if (::mkdirat(folder.get(), part.c_str(), kFolderMode) != 0 && errno != EEXIST) return failure(walked, errno);
    UniqueFd next(::openat(folder.get(), part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!next) {
      if (errno == ELOOP || errno == ENOTDIR) return walked.string() + " is a symbolic link or not a folder";
      return failure(walked, errno);
    }
    struct stat st {};
    if (::fstat(next.get(), &st) != 0) return failure(walked, errno);
    if (st.st_uid != ::geteuid()) return walked.string() + " belongs to another user";
    if ((st.st_mode & 07777) != kFolderMode && ::fchmod(next.get(), kFolderMode) != 0) return failure(walked, errno);
    folder = std::move(next);
  }
  return folder;
}

Result<void, std::string> make_private_folder(const fs::path& base, const fs::path& chain) {
  auto folder = open_private_folder(base, chain);
  if (!folder) return folder.error();
  return {};
}

Result<void, std::string> make_private_file(const fs::path& file) {
  // O_PATH opens without reading, so neither a FIFO nor a file with no permissions at all gets in the way.
  UniqueFd fd(::open(file.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) {
    if (errno == ENOENT) return {};
    return failure(file, errno);
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return failure(file, errno);
  if (!S_ISREG(st.st_mode)) return file.string() + " is a symbolic link or not a regular file";
  if (st.st_uid != ::geteuid()) return file.string() + " belongs to another user";
  if ((st.st_mode & 07777) == kFileMode) return {};
  // fchmod refuses an O_PATH descriptor; its /proc name reaches the very file that was checked.
  std::string proc = "/proc/self/fd/" + std::to_string(fd.get());
  if (::chmod(proc.c_str(), kFileMode) != 0) return failure(file, errno);
  return {};
}

}  // namespace velmora::platform

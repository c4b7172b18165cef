/*
 * Creates every missing folder along an absolute path with mode 0700, then checks that the last
 * one is a real directory owned by the effective user and narrows its mode to 0700 when it
 * differs.
 */
#include "shell/gtk/data_folder.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace velmora::shell::gtk {
namespace {

AppError failure(const std::filesystem::path& path, const std::string& what) {
  return AppError::io_text(path.string() + ": " + what);
}

}  // namespace

Status prepare_data_folder(const std::filesystem::path& folder) {
  if (!folder.is_absolute()) return failure(folder, "not an absolute path");
  std::filesystem::path at;
  for (const auto& part : folder.lexically_normal()) {
    // A trailing separator leaves an empty last part: "/a/b/" walks "/", "a", "b", "", and
    // skipping it keeps `at` on the folder itself.
    if (part.empty()) continue;
    at /= part;
    if (::mkdir(at.c_str(), 0700) != 0 && errno != EEXIST) return failure(at, std::generic_category().message(errno));
  }
  struct stat info {};
  // lstat judges a link at that place itself, so it fails the folder test below.
  if (::lstat(at.c_str(), &info) != 0) return failure(at, std::generic_category().message(errno));
  if (!S_ISDIR(info.st_mode)) return failure(at, "not a folder");
  if (info.st_uid != ::geteuid()) return failure(at, "belongs to another user");
  if ((info.st_mode & 07777) != 0700 && ::chmod(at.c_str(), 0700) != 0)
    return failure(at, std::generic_category().message(errno));
  return {};
}

}  // namespace velmora::shell::gtk

#include "start_client.hpp"

#include <fcntl.h>
#include <linux/close_range.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace velmora::installer {

namespace {

// Every descriptor above standard error closes at exec: the package, the lifeline and whatever the
// installer was given must not live on in the client.
void close_inherited_at_exec() {
  if (::syscall(SYS_close_range, 3u, ~0u, CLOSE_RANGE_CLOEXEC) == 0) return;
  rlimit limit{};
  const rlim_t top =
      ::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY ? limit.rlim_cur : rlim_t{65536};
  for (int fd = 3; static_cast<rlim_t>(fd) < top; ++fd) {
    const int flags = ::fcntl(fd, F_GETFD);
    if (flags >= 0) ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
  }
}

}  // namespace

Result<void, std::string> start_client(const std::filesystem::path& client) {
  // Closed by a successful exec; a failed one writes its errno first.
  int status[2];
  if (::pipe2(status, O_CLOEXEC) != 0) return std::generic_category().message(errno);
  const pid_t pid = ::fork();
  if (pid < 0) {
    const int code = errno;
    ::close(status[0]);
    ::close(status[1]);
    return std::generic_category().message(code);
  }
  if (pid == 0) {
    close_inherited_at_exec();
    ::execl(client.c_str(), client.c_str(), static_cast<char*>(nullptr));
    const int code = errno;
    [[maybe_unused]] const ssize_t n = ::write(status[1], &code, sizeof code);
    ::_exit(127);
  }
  ::close(status[1]);
  int code = 0;
  ssize_t n;
  do {
    n = ::read(status[0], &code, sizeof code);
  } while (n < 0 && errno == EINTR);
  ::close(status[0]);
  if (n == 0) return {};
  return std::generic_category().message(n == static_cast<ssize_t>(sizeof code) ? code : EIO);
}

}  // namespace velmora::installer

#include "support/ports.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <random>
#include <stdexcept>
#include <string>
#include <system_error>

namespace velmora::test {
namespace {

sockaddr_in loopback(std::uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

int tcp_socket() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::runtime_error("test ports: socket");
  return fd;
}

}  // namespace

std::filesystem::path port_lock_folder() {
  static const std::filesystem::path folder = [] {
    const auto shared = std::filesystem::temp_directory_path() / "velmora-test-ports";
    // Shared as the temp folder is (every user may add a file, none remove another's), so the tests of
    // root and of any other user never take the same port at once. The mask would keep others out, so
    // the folder gets its mode before it takes its name, and a folder its owner made narrower before
    // gets it now.
    std::string draft = shared.string() + ".XXXXXX";
    if (::mkdtemp(draft.data()) != nullptr) {
      if (::chmod(draft.c_str(), 01777) != 0 ||
          ::renameat2(AT_FDCWD, draft.c_str(), AT_FDCWD, shared.c_str(), RENAME_NOREPLACE) != 0)
        ::rmdir(draft.c_str());
    }
    struct stat st {};
    if (::stat(shared.c_str(), &st) == 0 && st.st_uid == ::geteuid() && (st.st_mode & 07777) != 01777)
      ::chmod(shared.c_str(), 01777);
    return shared;
  }();
  return folder;
}

int lock_port(std::uint16_t port) {
  const auto path = port_lock_folder() / (std::to_string(port) + ".lock");
  // Opened for reading only, since a lock needs no more: a lock file another user made serves as well.
  const int fd = ::open(path.c_str(), O_CREAT | O_RDONLY | O_CLOEXEC, 0444);
  if (fd < 0) {
    throw std::runtime_error("test ports: " + path.string() + " cannot be opened (" +
                             std::generic_category().message(errno) +
                             "); its folder is shared by every user of the machine and needs mode 1777");
  }
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

int bind_loopback(std::uint16_t port, bool reuse) {
  const int fd = tcp_socket();
  const int on = 1;
  if (reuse) ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  const auto address = loopback(port);
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

int connect_loopback(std::uint16_t port) {
  const int fd = tcp_socket();
  const auto address = loopback(port);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

void relay(int a, int b) {
  pollfd fds[2] = {{a, POLLIN, 0}, {b, POLLIN, 0}};
  char buffer[16384];
  for (;;) {
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].revents == 0) continue;
      const ssize_t n = ::recv(fds[i].fd, buffer, sizeof buffer, 0);
      if (n <= 0) return;
      for (ssize_t off = 0; off < n;) {
        const ssize_t w = ::send(fds[1 - i].fd, buffer + off, static_cast<std::size_t>(n - off), MSG_NOSIGNAL);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return;
        off += w;
      }
    }
  }
}

std::uint16_t reserve_port() {
  static std::minstd_rand random{std::random_device{}()};
  for (int attempt = 0; attempt < 100000; ++attempt) {
    const auto port = static_cast<std::uint16_t>(20000 + random() % 12000);
    // The lock's descriptor stays open: the port is this process's until it ends.
    if (lock_port(port) < 0) continue;
    const int fd = bind_loopback(port, false);
    if (fd < 0) continue;
    ::close(fd);
    return port;
  }
  throw std::runtime_error("test ports: every port is taken");
}

RefusingPort::RefusingPort() {
  while (fd_ < 0) {
    port_ = reserve_port();
    fd_ = bind_loopback(port_, false);
  }
}

RefusingPort::~RefusingPort() { ::close(fd_); }

}  // namespace velmora::test

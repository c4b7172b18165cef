#include "support/ports.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <random>
#include <stdexcept>
#include <string>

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

int lock_port(std::uint16_t port) {
  static const std::filesystem::path folder = std::filesystem::temp_directory_path() / "velmora-test-ports";
  std::error_code ignored;
  std::filesystem::create_directories(folder, ignored);
  const auto path = folder / (std::to_string(port) + ".lock");
  const int fd = ::open(path.c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0666);
  if (fd < 0) return -1;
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

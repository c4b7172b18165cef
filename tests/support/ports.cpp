#include "support/ports.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <random>
#include <stdexcept>

namespace velmora::test {
namespace {

sockaddr_in loopback(std::uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

// True when this process now holds the port's lock. The descriptor stays open: it holds the lock.
bool lock_port(std::uint16_t port) {
  static const std::filesystem::path folder = std::filesystem::temp_directory_path() / "velmora-test-ports";
  std::error_code ignored;
  std::filesystem::create_directories(folder, ignored);
  const auto path = folder / (std::to_string(port) + ".lock");
  const int fd = ::open(path.c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0666);
  if (fd < 0) return false;
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(fd);
    return false;
  }
  return true;
}

// A socket bound to the port without address reuse, so that while it is open no other socket can bind
// the port, with or without reuse; -1 when the port is taken.
int bind_exclusively(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::runtime_error("test ports: socket");
  const auto address = loopback(port);
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

std::uint16_t reserve_port() {
  static std::minstd_rand random{std::random_device{}()};
  for (int attempt = 0; attempt < 100000; ++attempt) {
    const auto port = static_cast<std::uint16_t>(20000 + random() % 12000);
    if (!lock_port(port)) continue;
    const int fd = bind_exclusively(port);
    if (fd < 0) continue;
    ::close(fd);
    return port;
  }
  throw std::runtime_error("test ports: every port is taken");
}

RefusingPort::RefusingPort() {
  while (fd_ < 0) {
    port_ = reserve_port();
    fd_ = bind_exclusively(port_);
  }
}

RefusingPort::~RefusingPort() { ::close(fd_); }

}  // namespace velmora::test

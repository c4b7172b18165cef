#include "e2e/real_client/port_hold.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

namespace velmora::e2e {
namespace {

sockaddr_in loopback(std::uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

// Whether a listener could bind the port now (address reuse on, as servers bind).
bool bindable(std::uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int on = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  auto address = loopback(port);
  bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return ok;
}

}  // namespace

PortHold::PortHold(std::uint16_t port) : port_(port) {
  const std::string name = "127.0.0.1:" + std::to_string(port);
  auto folder = std::filesystem::temp_directory_path() / "velmora-test-ports";
  std::error_code ignored;
  std::filesystem::create_directories(folder, ignored);
  auto path = folder / (std::to_string(port) + ".lock");
  lock_fd_ = ::open(path.c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0666);
  if (lock_fd_ < 0) {
    why_ = "cannot open " + path.string() + ": " + std::strerror(errno);
    return;
  }
  if (::flock(lock_fd_, LOCK_EX | LOCK_NB) != 0) {
    why_ = name + " is reserved by another test process (" + path.string() + ")";
    return;
  }
  if (!bindable(port)) why_ = name + " is in use by another program";
}

PortHold::~PortHold() {
  if (lock_fd_ >= 0) ::close(lock_fd_);
}

bool accepts_connections(std::uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  auto address = loopback(port);
  bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return ok;
}

}  // namespace velmora::e2e

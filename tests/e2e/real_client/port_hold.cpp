#include "e2e/real_client/port_hold.hpp"

#include <unistd.h>

#include "support/ports.hpp"

namespace velmora::e2e {

PortHold::PortHold(std::uint16_t port) : port_(port) {
  const std::string name = "127.0.0.1:" + std::to_string(port);
  lock_fd_ = test::lock_port(port);
  if (lock_fd_ < 0) {
    why_ = name + " is reserved by another test process";
    return;
  }
  // Bound as the client binds it, and let go at once: the client takes it later.
  const int probe = test::bind_loopback(port, true);
  if (probe < 0)
    why_ = name + " is in use by another program";
  else
    ::close(probe);
}

PortHold::~PortHold() {
  if (lock_fd_ >= 0) ::close(lock_fd_);
}

bool accepts_connections(std::uint16_t port) {
  const int fd = test::connect_loopback(port);
  if (fd >= 0) ::close(fd);
  return fd >= 0;
}

}  // namespace velmora::e2e

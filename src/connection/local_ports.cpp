/*
 * Binds a loopback TCP listener with address reuse and reports the port it got, giving the open
 * socket to the caller so that the port stays taken until the socket closes.
 */
#include "connection/local_ports.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>

namespace velmora {

Result<BoundPort> port_is_free(std::uint16_t port) {
  // The lambda reads errno when it is called, so each failing call must return through it before
  // anything else can change errno.
  auto error = [] { return AppError::io(std::error_code(errno, std::system_category())); };
  platform::UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd) return error();
  int on = 1;
  if (::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0) return error();
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) return error();
  if (::listen(fd.get(), 128) != 0) return error();
  socklen_t length = sizeof address;
  // With port 0 the port is picked at bind time, so reading it back is the only way to learn it.
  if (::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) return error();
  return BoundPort{std::move(fd), ntohs(address.sin_port)};
}

}  // namespace velmora

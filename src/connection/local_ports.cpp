#include "connection/local_ports.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>

namespace velmora {

Result<BoundPort> port_is_free(std::uint16_t port) {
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
  if (::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) return error();
  return BoundPort{std::move(fd), ntohs(address.sin_port)};
}

void apply_local_ports(json& config, const LocalPorts& ports) {
  if (auto inbounds = config.find("inbounds"); inbounds != config.end() && inbounds->is_array()) {
    for (json& inbound : *inbounds) {
      if (!inbound.is_object() || !inbound.contains("tag") || !inbound["tag"].is_string()) continue;
      const std::string& tag = inbound["tag"].get_ref<const std::string&>();
      if (tag == "socks-in") inbound["port"] = ports.socks;
      if (tag == "http-in") inbound["port"] = ports.http;
      if (tag == "app-in") inbound["port"] = ports.app;
    }
  }
  if (auto metrics = config.find("metrics"); metrics != config.end() && metrics->is_object()) {
    (*metrics)["listen"] = "127.0.0.1:" + std::to_string(ports.metrics);
  }
}

}  // namespace velmora

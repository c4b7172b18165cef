/*
 * Turns a host name into its addresses for the Resolver interface. An address literal is returned
 * as it is. Any other name goes through getaddrinfo, and each IPv4 and IPv6 entry is copied out,
 * with its scope id kept for IPv6. Every caller of system_resolver shares one stateless instance.
 */
#include <netdb.h>
#include <sys/socket.h>

#include <boost/asio/ip/address.hpp>
#include <cstring>
#include <memory>

#include "platform/resolver.hpp"

namespace velmora::platform {
namespace {

class SystemResolver final : public Resolver {
 public:
  Result<std::vector<boost::asio::ip::address>, boost::system::error_code> resolve(
      const std::string& host) const override {
    boost::system::error_code literal_error;
    auto literal = boost::asio::ip::make_address(host, literal_error);
    if (!literal_error) return std::vector<boost::asio::ip::address>{literal};

    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    // Without a socket type the list would repeat each address once for every socket type.
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    const int rc = ::getaddrinfo(host.c_str(), nullptr, &hints, &list);
    // Every getaddrinfo failure, temporary ones included, is reported as host_not_found.
    if (rc != 0) return boost::system::error_code(boost::asio::error::host_not_found);
    // Taken right after success, so the list is freed on every later return.
    std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> owned(list, &::freeaddrinfo);
    std::vector<boost::asio::ip::address> found;
    for (const addrinfo* at = list; at; at = at->ai_next) {
      if (at->ai_family == AF_INET) {
        const auto* in = reinterpret_cast<const sockaddr_in*>(at->ai_addr);
        boost::asio::ip::address_v4::bytes_type bytes;
        std::memcpy(bytes.data(), &in->sin_addr, bytes.size());
        found.emplace_back(boost::asio::ip::address_v4(bytes));
      } else if (at->ai_family == AF_INET6) {
        const auto* in6 = reinterpret_cast<const sockaddr_in6*>(at->ai_addr);
        boost::asio::ip::address_v6::bytes_type bytes;
        std::memcpy(bytes.data(), &in6->sin6_addr, bytes.size());
        found.emplace_back(boost::asio::ip::address_v6(bytes, in6->sin6_scope_id));
      }
    }
    // A list with only other families fails rather than returning an empty success.
    if (found.empty()) return boost::system::error_code(boost::asio::error::host_not_found);
    return found;
  }
};

}  // namespace

std::shared_ptr<const Resolver> system_resolver() {
  // A function-local static is built once, even under concurrent first calls.
  static const auto resolver = std::make_shared<const SystemResolver>();
  return resolver;
}

}  // namespace velmora::platform

#pragma once
#include <boost/asio/ip/address.hpp>
#include <boost/system/error_code.hpp>
#include <memory>
#include <string>
#include <vector>

#include "util/result.hpp"

namespace velmora::platform {

// Name lookups of the diagnostics. Tests hand in their own, so that no lookup leaves the machine.
class Resolver {
 public:
  virtual ~Resolver() = default;
  // Blocking: the addresses of `host` in the order the system gives them; an address literal (IPv6
  // without brackets) is its own answer without a lookup. A name without an address is an error.
  virtual Result<std::vector<boost::asio::ip::address>, boost::system::error_code> resolve(
      const std::string& host) const = 0;
};

// The operating system's resolver.
std::shared_ptr<const Resolver> system_resolver();

}  // namespace velmora::platform

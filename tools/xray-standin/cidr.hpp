#pragma once
#include <boost/asio/ip/address.hpp>
#include <optional>
#include <string_view>

namespace velmora::standin {

// An address block of a routing "ip" entry.
struct Cidr {
  boost::asio::ip::address network;
  unsigned prefix = 0;

  bool contains(const boost::asio::ip::address& address) const;
};

// "1.2.3.4", "10.0.0.0/8", "2001:db8::/32". Like the real core it refuses a prefix with a sign ("/+8"),
// a prefix longer than the address, an address with a zone and one that does not parse.
std::optional<Cidr> parse_cidr(std::string_view text);

}  // namespace velmora::standin

/*
 * Parses routing address blocks and tests addresses against them. Both the block's network and the
 * tested address are spread into one 16-byte array, so the same byte-wise comparison serves IPv4
 * and IPv6.
 */
#include "cidr.hpp"

#include <array>
#include <charconv>
#include <string>

namespace velmora::standin {
namespace {

// IPv4 fills the first 4 bytes and leaves the other 12 zero; a valid IPv4 prefix compares at most
// those 4 bytes.
std::array<unsigned char, 16> bytes_of(const boost::asio::ip::address& address) {
  std::array<unsigned char, 16> out{};
  if (address.is_v4()) {
    auto v4 = address.to_v4().to_bytes();
    std::copy(v4.begin(), v4.end(), out.begin());
  } else {
    out = address.to_v6().to_bytes();
  }
  return out;
}

}  // namespace

bool Cidr::contains(const boost::asio::ip::address& address) const {
  // The families must match, so an IPv4-mapped IPv6 address never falls in an IPv4 block.
  if (address.is_v4() != network.is_v4()) return false;
  auto a = bytes_of(address);
  auto b = bytes_of(network);
  // Example: prefix 20 compares bytes 0 and 1 whole, then byte 2 under the mask 0xF0 (0xFF << 4).
  // The network's host bits need not be zero, because they are masked off on both sides.
  unsigned full = prefix / 8;
  for (unsigned i = 0; i < full; ++i) {
    if (a[i] != b[i]) return false;
  }
  unsigned rest = prefix % 8;
  if (rest == 0) return true;
  auto mask = static_cast<unsigned char>(0xFF << (8 - rest));
  return (a[full] & mask) == (b[full] & mask);
}

std::optional<Cidr> parse_cidr(std::string_view text) {
  auto slash = text.find('/');
  std::string_view address_text = text.substr(0, slash);
  if (address_text.find('%') != std::string_view::npos) return std::nullopt;
  boost::system::error_code ec;
  auto address = boost::asio::ip::make_address(std::string(address_text), ec);
  if (ec) return std::nullopt;
  unsigned limit = address.is_v4() ? 32 : 128;
  // Without a slash the block is the single address: prefix 32 or 128.
  unsigned prefix = limit;
  if (slash != std::string_view::npos) {
    std::string_view digits = text.substr(slash + 1);
    auto [end, err] = std::from_chars(digits.data(), digits.data() + digits.size(), prefix);
    if (digits.empty() || digits.front() == '+' || digits.front() == '-' || err != std::errc() ||
        end != digits.data() + digits.size() || prefix > limit) {
      return std::nullopt;
    }
  }
  return Cidr{address, prefix};
}

}  // namespace velmora::standin

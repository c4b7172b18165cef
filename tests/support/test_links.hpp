#pragma once
#include <cstdint>
#include <string>

// Share links to ports of the fake VPN server (or any host and port), as the panel would hand them out.
namespace velmora::test {

// The VLESS id every link below carries, and the Reality key and the Hysteria pin they name.
inline constexpr const char* kLinkUserId = "5f2a1e3c-8d4b-4c6a-9e7f-1a2b3c4d5e6f";
inline constexpr const char* kRealityKey = "j-FyWZcWexG1V7TKkOh7Cois19z-DCoJXIZl6Nq11qo";
inline constexpr const char* kHysteriaPin = "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08";
// The host of the connectivity check behind the links: the fake VPN server answers it itself.
inline constexpr const char* kCheckHost = "check.test";

struct RealityLink {
  std::string host = "127.0.0.1";
  std::string sni = "www.example.org";
  std::string fingerprint = "chrome";
  bool vision = false;  // flow xtls-rprx-vision
};

// VLESS over TCP with Reality.
std::string reality_link(std::uint16_t port, const std::string& place, const RealityLink& shape = {});
// Hysteria 2 with the user "hy-auth", optionally with Salamander.
std::string hysteria_link(std::uint16_t port, const std::string& place, bool scrambled = false);
// VLESS over XHTTP with TLS, the route through a CDN.
std::string cdn_link(std::uint16_t port, const std::string& place);

}  // namespace velmora::test

#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::nettest {

// What the adapter scan found: the kind of link that carries the default route ("wifi", "ethernet",
// "cellular" or "unknown") and the descriptions of the adapters that are up, in the scan's order.
struct LinkScan {
  std::string link = "unknown";
  std::vector<std::string> up_adapters;
  bool operator==(const LinkScan&) const = default;
};

// Reads the scan's output: a "MEDIA <media type> <physical medium>" line sets the link, each "UP "
// line adds a description (trimmed); other lines are skipped.
LinkScan parse_link_scan(std::string_view output);

// Scans this computer's adapters (the system's own lists, read directly). Blocking.
LinkScan network_link_scan();

// The VPN family of an adapter description ("wireguard", "tap", "tun" or "other"); none when the
// adapter is not a VPN.
std::optional<std::string> vpn_family(std::string_view description);

// The families of the adapters that are VPNs, in order, repeats kept.
std::vector<std::string> other_vpns(const std::vector<std::string>& descriptions);

}  // namespace velmora::nettest

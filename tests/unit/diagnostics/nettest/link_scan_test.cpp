/*
 * Checks how text of "MEDIA" and "UP" lines is read into a link kind and the list of adapter
 * descriptions that are up. It also checks how vpn_family sorts one description into a VPN family
 * and how other_vpns maps a list of descriptions.
 */
#include <gtest/gtest.h>

#include "diagnostics/nettest/link_scan.hpp"

namespace velmora::nettest {
namespace {

TEST(ParseLinkScan, TheMediaLineSetsTheLink) {
  // Only an upper-case "MEDIA" line is read, and a trailing "\r" is ignored. Any medium other than
  // the three known ones, or an empty line, reads as "unknown".
  const std::pair<const char*, const char*> table[] = {
      {"MEDIA Native 802.11 Native802_11\n", "wifi"},
      {"MEDIA 802.3 802_3\r\n", "ethernet"},
      {"MEDIA Wireless WAN WirelessWan", "cellular"},
      {"MEDIA  \n", "unknown"},
      {"MEDIA Unspecified Unspecified\n", "unknown"},
      {"media 802.3 802_3\n", "unknown"},
      {"", "unknown"},
  };
  for (const auto& [output, link] : table) EXPECT_EQ(parse_link_scan(output).link, link) << output;
}

TEST(ParseLinkScan, UpLinesAreTrimmedAndOtherLinesSkipped) {
  // An "UP" line with only spaces gives an empty description. Unknown lines are skipped, and a
  // last line without a line feed is still read.
  const LinkScan scan =
      parse_link_scan("MEDIA 802.3 802_3\r\nUP   Intel Ethernet  \r\nsomething else\nUP \nUP TAP-Windows");
  EXPECT_EQ(scan, (LinkScan{"ethernet", {"Intel Ethernet", "", "TAP-Windows"}}));
}

TEST(VpnFamily, ClassifiesDescriptionsInRuleOrder) {
  // Matching ignores letter case. "wireguard" is tested before "tap", so a description with both
  // words gives "wireguard". Tunnel words that are not known give "other", and a plain adapter
  // gives nullopt.
  const std::pair<const char*, std::optional<std::string>> table[] = {
      {"TAP-Windows Adapter V9", "tap"},
      {"tap adapter", "tap"},
      {"Wintun Userspace Tunnel", "tun"},
      {"Linux TUN Adapter tun0", "tun"},
      {"utun3", "tun"},
      {"NordLynx Tunnel", "wireguard"},
      {"WireGuard Tunnel wg0", "wireguard"},
      {"TAP-Windows WireGuard bridge", "wireguard"},
      {"Tailscale Tunnel", "other"},
      {"Cisco AnyConnect", "other"},
      {"Intel(R) Ethernet Controller I225-V", std::nullopt},
  };
  for (const auto& [description, family] : table) EXPECT_EQ(vpn_family(description), family) << description;
}

// Descriptions with no family are dropped, and repeated families are kept in input order.
TEST(OtherVpns, KeepsRepeatsInOrder) {
  EXPECT_EQ(other_vpns({"WireGuard A", "Ethernet", "WireGuard B", "TAP-Windows"}),
            (std::vector<std::string>{"wireguard", "wireguard", "tap"}));
}

}  // namespace
}  // namespace velmora::nettest

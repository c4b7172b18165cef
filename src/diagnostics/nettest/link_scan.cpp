/*
 * Turns the adapter scan's text into a link kind and a list of the adapters that are up, and sorts
 * adapter descriptions into VPN families. Matching is by keywords in lowercased text, with the
 * keyword groups tested in a fixed order, so the first group that matches decides.
 */
#include "diagnostics/nettest/link_scan.hpp"

#include <initializer_list>

#include "platform/network_adapters.hpp"
#include "util/text.hpp"

namespace velmora::nettest {
namespace {

bool contains_any(const std::string& text, std::initializer_list<std::string_view> words) {
  for (std::string_view word : words)
    if (text.find(word) != std::string::npos) return true;
  return false;
}

std::string link_of_media(std::string_view media) {
  const std::string text = ascii_lower(media);
  // Wi-Fi words are tested before Ethernet ones, so a media text holding both reads as "wifi".
  if (contains_any(text, {"802.11", "wi-fi", "wifi", "airport"})) return "wifi";
  if (contains_any(text, {"802.3", "ethernet", "thunderbolt"})) return "ethernet";
  if (contains_any(text, {"wwan", "wireless wan", "mobile", "cellular"})) return "cellular";
  return "unknown";
}

}  // namespace

LinkScan parse_link_scan(std::string_view output) {
  LinkScan scan;
  while (!output.empty()) {
    const std::size_t end = output.find('\n');
    std::string_view line = output.substr(0, end);
    // The last line needs no newline, but it keeps a trailing carriage return, since only a line
    // that ended at a newline loses one.
    output = end == std::string_view::npos ? std::string_view() : output.substr(end + 1);
    if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    // Each MEDIA line replaces the link, so the last one wins.
    if (line.starts_with("MEDIA "))
      scan.link = link_of_media(line.substr(6));
    else if (line.starts_with("UP "))
      scan.up_adapters.emplace_back(trim_ascii_space(line.substr(3)));
  }
  return scan;
}

LinkScan network_link_scan() { return parse_link_scan(platform::link_scan_output(platform::read_network_adapters())); }

std::optional<std::string> vpn_family(std::string_view description) {
  const std::string text = ascii_lower(description);
  if (contains_any(text, {"wireguard", "nordlynx"})) return "wireguard";
  // "tap-" counts anywhere but "tap " only at the start; a description holding both "tap-" and
  // "vpn" counts as tap.
  if (text.find("tap-") != std::string::npos || text.starts_with("tap ")) return "tap";
  if (contains_any(text, {"wintun", "tun adapter"}) || text.starts_with("utun")) return "tun";
  if (contains_any(text, {"vpn", "tailscale", "zerotier", "openvpn", "fortinet", "anyconnect", "pangp"}))
    return "other";
  return std::nullopt;
}

std::vector<std::string> other_vpns(const std::vector<std::string>& descriptions) {
  std::vector<std::string> families;
  for (const std::string& description : descriptions)
    if (auto family = vpn_family(description)) families.push_back(std::move(*family));
  return families;
}

}  // namespace velmora::nettest

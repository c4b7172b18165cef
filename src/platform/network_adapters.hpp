#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace velmora::platform {

// One network adapter as the system lists it, in the words Windows uses for its adapters.
struct NetAdapter {
  std::string name;
  std::string description;      // the interface description: what kind of adapter it is, and its name
  std::string media_type;       // "Native 802.11", "802.3", "Wireless WAN", "Unspecified" or empty
  std::string physical_medium;  // "Native802_11", "802_3", "WirelessWan", "Unspecified" or empty
  bool up = false;
};

struct NetworkAdapters {
  std::vector<NetAdapter> adapters;  // in the system's order, the loopback left out
  // The adapter that carries the IPv4 default route with the lowest metric.
  std::optional<std::string> default_route;
};

// The name of the client's own adapter in full-device mode; no survey counts it.
inline constexpr const char* kOwnAdapterName = "velmora";

// Reads the adapters from /proc/net/route and /sys/class/net under `root` (tests give a folder shaped
// like them). A file that cannot be read leaves out what it would have told: nothing here fails.
NetworkAdapters read_network_adapters(const std::filesystem::path& root = "/");

// What the adapter scan of the network test prints: "MEDIA <media type> <physical medium>" for the
// default route's adapter (both empty when there is none), then "UP <description>" for every adapter
// that is up except the client's own, one line each.
std::string link_scan_output(const NetworkAdapters& found);

// What the other-VPN check reads: "<name> | <description>" for every adapter that is up except the
// client's own, one line each.
std::string up_adapters_output(const NetworkAdapters& found);

}  // namespace velmora::platform

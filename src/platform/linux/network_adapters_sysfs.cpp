/*
 * Builds the adapter list from a sysfs-style tree under `root`: each entry of sys/class/net is
 * read into a name, description, media type and up flag, loopback entries are dropped, and the
 * rest are sorted by ifindex and then by name. The default route is read from proc/net/route under
 * the same root. A missing or unreadable file reads as empty text or as no number, so an adapter
 * is classed by whatever files are present rather than failing.
 */
#include <algorithm>
#include <charconv>
#include <cstdint>
#include <fstream>
#include <sstream>
#include <string_view>
#include <system_error>

#include "platform/network_adapters.hpp"

namespace velmora::platform {
namespace {

namespace fs = std::filesystem;

constexpr unsigned kArpLoopback = 772;
constexpr unsigned kArpEther = 1;
constexpr unsigned kArpPpp = 512;
constexpr unsigned long kIffUp = 0x1;
constexpr unsigned long kIffRunning = 0x40;
constexpr unsigned long kTunFlag = 0x1;
constexpr unsigned long kTapFlag = 0x2;

// A missing or unreadable file gives an empty string; trailing carriage returns and spaces go, so
// "up \r" compares equal to "up".
std::string read_first_line(const fs::path& file) {
  std::ifstream in(file);
  std::string line;
  if (in) std::getline(in, line);
  while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
  return line;
}

// Only a whole field counts: empty text, trailing characters or overflow give none. With base 16 a
// leading "0x" is skipped, so "0x1003" reads as 4099.
std::optional<unsigned long> read_number(const fs::path& file, int base) {
  std::string text = read_first_line(file);
  std::string_view view = text;
  if (base == 16 && view.starts_with("0x")) view.remove_prefix(2);
  unsigned long value = 0;
  auto [end, ec] = std::from_chars(view.data(), view.data() + view.size(), value, base);
  if (ec != std::errc{} || end != view.data() + view.size() || view.empty()) return std::nullopt;
  return value;
}

std::string uevent_value(const fs::path& dir, std::string_view key) {
  std::ifstream in(dir / "uevent");
  std::string line;
  while (std::getline(in, line))
    if (line.size() > key.size() && line.starts_with(key) && line[key.size()] == '=')
      return line.substr(key.size() + 1);
  return {};
}

std::string driver_of(const fs::path& dir) {
  std::error_code ec;
  fs::path target = fs::read_symlink(dir / "device" / "driver", ec);
  // An adapter without a device/driver link gets an empty name and so no " (driver)" suffix in its
  // description.
  return ec ? std::string() : target.filename().string();
}

bool present(const fs::path& path) {
  std::error_code ec;
  return fs::exists(path, ec);
}

struct Found {
  NetAdapter adapter;
  // Kept only to sort by; it is not copied into the result.
  unsigned long index = 0;
};

std::optional<Found> read_adapter(const fs::path& dir) {
  Found found;
  found.adapter.name = dir.filename().string();
  const auto type = read_number(dir / "type", 10);
  // Only a type that reads and equals kArpLoopback drops the entry; an unreadable type keeps it.
  if (type && *type == kArpLoopback) return std::nullopt;
  // A missing ifindex reads as 0, which sorts the adapter ahead of all numbered ones.
  found.index = read_number(dir / "ifindex", 10).value_or(0);

  const std::string& name = found.adapter.name;
  const std::string devtype = uevent_value(dir, "DEVTYPE");
  const std::string driver = driver_of(dir);
  const std::string from_driver = driver.empty() ? std::string() : " (" + driver + ")";
  const auto tun_flags = read_number(dir / "tun_flags", 16);
  NetAdapter& a = found.adapter;
  // The order of checks is the priority: wireless signs win over every devtype, and the TAP bit is
  // tested before the TUN bit, so flags with both give TAP. Ethernet also needs a device entry, so
  // an Ethernet-type adapter without one falls to the last branch.
  if (devtype == "wlan" || present(dir / "wireless") || present(dir / "phy80211")) {
    a.description = "Wireless LAN adapter" + from_driver;
    a.media_type = "Native 802.11";
    a.physical_medium = "Native802_11";
  } else if (devtype == "wwan") {
    a.description = "Mobile broadband adapter" + from_driver;
    a.media_type = "Wireless WAN";
    a.physical_medium = "WirelessWan";
  } else if (devtype == "wireguard") {
    a.description = "WireGuard Tunnel " + name;
  } else if (tun_flags && (*tun_flags & kTapFlag)) {
    a.description = "TAP-Linux Adapter " + name;
  } else if (tun_flags && (*tun_flags & kTunFlag)) {
    a.description = "Linux TUN Adapter " + name;
  } else if (type && *type == kArpPpp) {
    a.description = "PPP adapter " + name;
  } else if (type && *type == kArpEther && present(dir / "device")) {
    a.description = "Ethernet adapter" + from_driver;
    a.media_type = "802.3";
    a.physical_medium = "802_3";
  } else {
    // Devtype "bridge" on br0 gives "bridge adapter br0"; an empty devtype gives "Virtual adapter
    // br0".
    a.description = (devtype.empty() ? std::string("Virtual") : devtype) + " adapter " + name;
  }
  // Only the wireless, mobile broadband and Ethernet branches set a media type; every other branch
  // ends here.
  if (a.media_type.empty()) {
    a.media_type = "Unspecified";
    a.physical_medium = "Unspecified";
  }

  const std::string state = read_first_line(dir / "operstate");
  const unsigned long flags = read_number(dir / "flags", 16).value_or(0);
  // "unknown" counts as up only when flags has both kIffUp and kIffRunning; a missing flags file
  // reads as 0, so not up.
  a.up = state == "up" || (state == "unknown" && (flags & kIffUp) && (flags & kIffRunning));
  return found;
}

// The interface of the IPv4 default route with the lowest metric (the first of equals).
std::optional<std::string> default_route(const fs::path& route_file) {
  std::ifstream in(route_file);
  std::string line;
  std::getline(in, line);  // the column names
  std::optional<std::string> best;
  unsigned long best_metric = 0;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string iface, destination, gateway, flags, refcnt, use, metric, mask;
    // A line with fewer than eight fields is skipped.
    if (!(fields >> iface >> destination >> gateway >> flags >> refcnt >> use >> metric >> mask)) continue;
    // Both destination and mask all zero marks a default route.
    if (destination != "00000000" || mask != "00000000") continue;
    unsigned long flag_bits = 0, metric_value = 0;
    if (std::from_chars(flags.data(), flags.data() + flags.size(), flag_bits, 16).ec != std::errc{}) continue;
    if (std::from_chars(metric.data(), metric.data() + metric.size(), metric_value).ec != std::errc{}) continue;
    if (!(flag_bits & kIffUp)) continue;
    // The strict comparison keeps the first of equal metrics: metrics 100, 50, 50 pick the second
    // line.
    if (!best || metric_value < best_metric) {
      best = iface;
      best_metric = metric_value;
    }
  }
  return best;
}

}  // namespace

NetworkAdapters read_network_adapters(const fs::path& root) {
  NetworkAdapters result;
  std::vector<Found> found;
  std::error_code ec;
  // A failure to open or advance ends the walk quietly, keeping what was found; a missing folder
  // gives no adapters.
  for (fs::directory_iterator it(root / "sys/class/net", ec), end; !ec && it != end; it.increment(ec)) {
    if (auto adapter = read_adapter(it->path())) found.push_back(std::move(*adapter));
  }
  std::stable_sort(found.begin(), found.end(), [](const Found& a, const Found& b) {
    return a.index != b.index ? a.index < b.index : a.adapter.name < b.adapter.name;
  });
  for (Found& f : found) result.adapters.push_back(std::move(f.adapter));
  result.default_route = default_route(root / "proc/net/route");
  return result;
}

}  // namespace velmora::platform

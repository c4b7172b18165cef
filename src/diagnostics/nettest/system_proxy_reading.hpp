#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace velmora::platform {
class Registry;
}

namespace velmora::nettest {

// The user's system proxy setting as stored.
struct ProxyReading {
  bool enabled = false;  // ProxyEnable exists and equals 1
  std::string server;    // ProxyServer as stored; empty when it does not exist
  bool operator==(const ProxyReading&) const = default;
};

// None when the settings cannot be read: the key cannot be opened, or ProxyEnable or ProxyServer has
// another type or size than a setting of its kind (a missing value is no failure).
std::optional<ProxyReading> read_system_proxy(platform::Registry& registry);
std::optional<ProxyReading> read_system_proxy();

// "velmora" when the proxy is on and names `client_address`, the client's own HTTP inbound, "other"
// when it is on otherwise, "off" when it is off or unreadable.
std::string proxy_state(const std::optional<ProxyReading>& reading, std::string_view client_address);

}  // namespace velmora::nettest

/*
 * Reads the system proxy setting from the registry and classifies it against the client's own
 * inbound address.
 */
#include "diagnostics/nettest/system_proxy_reading.hpp"

#include "platform/registry.hpp"

namespace velmora::nettest {

std::optional<ProxyReading> read_system_proxy(platform::Registry& registry) {
  const std::string key = platform::kInternetSettingsKey;
  if (!registry.open_key(key)) return std::nullopt;
  // The outer optional is empty when the value cannot be read as a DWORD; the inner one is empty
  // when the value is absent.
  auto enable = platform::read_dword(registry, key, "ProxyEnable");
  if (!enable) return std::nullopt;
  auto server = platform::read_text(registry, key, "ProxyServer");
  if (!server) return std::nullopt;
  ProxyReading reading;
  // Enabled only when ProxyEnable exists and is exactly 1; a missing value counts as off.
  reading.enabled = *enable && **enable == 1;
  reading.server = server->value_or("");
  return reading;
}

std::optional<ProxyReading> read_system_proxy() { return read_system_proxy(platform::Registry::current()); }

std::string proxy_state(const std::optional<ProxyReading>& reading, std::string_view client_address) {
  if (!reading || !reading->enabled) return "off";
  // Substring match, so a server string listing several entries counts as ours when any part
  // contains the client address.
  return reading->server.find(client_address) != std::string::npos ? "velmora" : "other";
}

}  // namespace velmora::nettest

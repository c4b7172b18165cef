#pragma once
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "platform/registry.hpp"
#include "util/result.hpp"
#include "xray/local_ports.hpp"

namespace velmora {

// Loopback, the private IPv4 ranges and local names stay direct.
inline constexpr std::string_view kProxyBypassList =
    "localhost;127.*;10.*;172.16.*;172.17.*;172.18.*;172.19.*;172.20.*;172.21.*;172.22.*;172.23.*;172.24.*;"
    "172.25.*;172.26.*;172.27.*;172.28.*;172.29.*;172.30.*;172.31.*;192.168.*;<local>";

// The user's proxy settings as found before the client's first change. Texts are the registry's bytes;
// in the backup file one that is not UTF-8 is written as {"hex": "..."} so it comes back exactly.
struct ProxySnapshot {
  std::optional<std::uint32_t> proxy_enable;
  std::optional<std::string> proxy_server;
  std::optional<std::string> proxy_override;
  std::optional<std::string> auto_config_url;
  bool operator==(const ProxySnapshot&) const = default;

  std::string serialize() const;
  static Result<ProxySnapshot, std::string> parse(std::string_view text);
};

// When the saved settings already point at the client, the user's real settings are unknown: the
// proxy goes off and the client's values are dropped.
ProxySnapshot sanitize_snapshot(ProxySnapshot snapshot, std::string_view server);

// Every change the client makes to the system proxy, with the backup that survives a crash. The
// backup folder is set once; each operation runs under one lock so a reconnect, a disconnect and
// the crash path never interleave their registry writes.
class SystemProxy {
 public:
  explicit SystemProxy(platform::Registry& registry) : registry_(registry) {}

  // The instance for the registry store the environment names now, which the client, its watchdog
  // and its crash hook share.
  static SystemProxy& instance();

  // Creates the folder; the first folder set wins.
  Result<void, std::string> init(const std::filesystem::path& folder);
  // Points the proxy at `server`, the client's listener, keeping the user's settings in the backup
  // first. A damaged backup met later switches off a proxy that points at the last such `server`.
  Result<void, std::string> set(std::string_view server);
  Result<void, std::string> restore();
  // The crash path's restore: gives up instead of waiting when another operation holds this object's
  // lock or the registry store's for more than a moment, since that holder may be the code that failed.
  Result<void, std::string> restore_on_crash();
  Result<bool, std::string> clear_if_ours(std::string_view server);

  std::optional<std::filesystem::path> backup_path() const;

 private:
  Result<void, std::string> restore_locked();
  Result<void, std::string> drop_damaged_backup(std::string reason);
  Result<bool, std::string> switch_off_if_ours(std::string_view server);

  platform::Registry& registry_;
  mutable std::recursive_timed_mutex mutex_;
  std::optional<std::filesystem::path> backup_path_;
  // Where the client last pointed the proxy; before that, where a run on the product's ports did.
  std::string client_address_ = xray::LocalPorts{}.proxy_address();
};

// The operations on the process-wide instance.
Result<void, std::string> sysproxy_init(const std::filesystem::path& folder);
Result<void, std::string> set_system_proxy(std::string_view server);
Result<void, std::string> sysproxy_restore();
Result<void, std::string> sysproxy_restore_on_crash();
Result<bool, std::string> sysproxy_clear_if_ours(std::string_view server);

}  // namespace velmora

#pragma once
#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/test_links.hpp"

// Configurations of the shapes the client writes for the core, pointed at loopback ports, for the tests of
// the stand-in core.
namespace velmora::test::configs {

using nlohmann::json;

inline constexpr const char* kCheckUrl = "https://check.test/generate_204";
using test::kCheckHost;
inline constexpr const char* kPublicKey = test::kRealityKey;
inline constexpr const char* kUserId = test::kLinkUserId;

// The local inbounds and the metrics port of one configuration.
struct LocalPorts {
  std::uint16_t socks = 0;
  std::uint16_t http = 0;
  std::uint16_t app = 0;
  std::uint16_t metrics = 0;
};
LocalPorts free_local_ports();

json vless_reality_outbound(const std::string& tag, std::uint16_t server_port, const std::string& user = kUserId,
                            const std::string& flow = "xtls-rprx-vision");
json vless_tls_xhttp_outbound(const std::string& tag, std::uint16_t server_port);
json hysteria_outbound(const std::string& tag, std::uint16_t server_port, const std::string& auth = "hy-auth",
                       bool salamander = true);
json split_hello_outbound();

// Inbounds socks-in, http-in and app-in; `outbounds` then direct and block; the app-in rule to "proxy" then
// `rules`; statistics and metrics.
json single_route_config(const LocalPorts& ports, json proxy_outbound, json rules = json::array());
// Outbounds proxy-0… behind the "fastest" leastLoad balancer with the burst observatory.
json balancer_config(const LocalPorts& ports, std::vector<std::uint16_t> server_ports);
// The exit (Hysteria) dialled through the hop (VLESS), the hop through split-hello.
json chain_config(const LocalPorts& ports, std::uint16_t hop_port, std::uint16_t exit_port);
// One HTTP inbound race-in-N and one outbound race-N per server port.
json race_config(const std::vector<std::uint16_t>& inbound_ports, const std::vector<std::uint16_t>& server_ports);
// The full-device template: a TUN inbound and a SOCKS outbound to the local core.
json tun_template(std::uint16_t socks_port);

std::filesystem::path write_config(const std::filesystem::path& folder, const json& config,
                                   const std::string& name = "config.json");

}  // namespace velmora::test::configs

#include "standin_configs.hpp"

#include <fstream>

#include "support/ports.hpp"

namespace velmora::test::configs {

LocalPorts free_local_ports() {
  return {test::reserve_port(), test::reserve_port(), test::reserve_port(), test::reserve_port()};
}

json vless_reality_outbound(const std::string& tag, std::uint16_t server_port, const std::string& user,
                            const std::string& flow) {
  json user_object = {{"id", user}, {"encryption", "none"}};
  // An empty flow leaves the flow key out entirely, so a caller passing "" gets a user with only
  // id and encryption.
  if (!flow.empty()) user_object["flow"] = flow;
  return {{"tag", tag},
          {"protocol", "vless"},
          {"settings", {{"vnext", {{{"address", "127.0.0.1"}, {"port", server_port}, {"users", {user_object}}}}}}},
          {"streamSettings",
           {{"network", "tcp"},
            {"security", "reality"},
            {"realitySettings",
             {{"serverName", "sni.example"},
              {"fingerprint", "chrome"},
              {"publicKey", kPublicKey},
              {"shortId", "6ba85179e30d4fc2"},
              {"spiderX", ""}}}}}};
}

json vless_tls_xhttp_outbound(const std::string& tag, std::uint16_t server_port) {
  return {
      {"tag", tag},
      {"protocol", "vless"},
      {"settings",
       {{"vnext",
         {{{"address", "127.0.0.1"}, {"port", server_port}, {"users", {{{"id", kUserId}, {"encryption", "none"}}}}}}}}},
      {"streamSettings",
       {{"network", "xhttp"},
        {"security", "tls"},
        {"tlsSettings", {{"serverName", "cdn.example"}, {"fingerprint", "chrome"}, {"alpn", {"h2", "http/1.1"}}}},
        {"xhttpSettings",
         {{"host", "cdn.example"},
          {"path", "/x"},
          {"mode", "auto"},
          {"xmux", {{"maxConcurrency", "0"}, {"maxConnections", "4"}}}}}}}};
}

json hysteria_outbound(const std::string& tag, std::uint16_t server_port, const std::string& auth, bool salamander) {
  json stream = {{"network", "hysteria"},
                 {"security", "tls"},
                 {"tlsSettings",
                  {{"serverName", "hy.example"},
                   {"alpn", {"h3"}},
                   {"pinnedPeerCertSha256", "9398941386C6D0190E8E578A7F73E41CDB22947C74E4C8F4AD1DEA61D12F8042"}}},
                 {"hysteriaSettings", {{"version", 2}, {"auth", auth}}}};
  // With salamander set, the stream gains a UDP finalmask of type salamander with a fixed
  // password; without it the key is absent.
  if (salamander) stream["finalmask"] = {{"udp", {{{"type", "salamander"}, {"settings", {{"password", "obfs"}}}}}}};
  return {{"tag", tag},
          {"protocol", "hysteria"},
          {"settings", {{"version", 2}, {"address", "127.0.0.1"}, {"port", server_port}}},
          {"streamSettings", stream}};
}

json split_hello_outbound() {
  // Splits the TLS client hello into fragments of 20 to 50 bytes with an interval of 5 to 10
  // between them; other outbounds use it by naming split-hello as their dialerProxy.
  return {{"tag", "split-hello"},
          {"protocol", "freedom"},
          {"settings", {{"fragment", {{"packets", "tlshello"}, {"length", "20-50"}, {"interval", "5-10"}}}}}};
}

namespace {

json local_inbounds(const LocalPorts& ports) {
  // All three listen only on 127.0.0.1. socks-in also carries UDP and sniffs HTTP, TLS and QUIC,
  // while app-in is a second HTTP inbound that the routing singles out by its tag.
  return {{{"tag", "socks-in"},
           {"listen", "127.0.0.1"},
           {"port", ports.socks},
           {"protocol", "socks"},
           {"settings", {{"udp", true}, {"auth", "noauth"}}},
           {"sniffing", {{"enabled", true}, {"destOverride", {"http", "tls", "quic"}}}}},
          {{"tag", "http-in"},
           {"listen", "127.0.0.1"},
           {"port", ports.http},
           {"protocol", "http"},
           {"settings", json::object()}},
          {{"tag", "app-in"},
           {"listen", "127.0.0.1"},
           {"port", ports.app},
           {"protocol", "http"},
           {"settings", json::object()}}};
}

json fixed_outbounds() {
  return {{{"tag", "direct"}, {"protocol", "freedom"}}, {{"tag", "block"}, {"protocol", "blackhole"}}};
}

void add_stats_and_metrics(json& config, std::uint16_t metrics_port) {
  config["stats"] = json::object();
  config["policy"] = {{"system", {{"statsOutboundUplink", true}, {"statsOutboundDownlink", true}}}};
  config["metrics"] = {{"tag", "metrics"}, {"listen", "127.0.0.1:" + std::to_string(metrics_port)}};
}

}  // namespace

json single_route_config(const LocalPorts& ports, json proxy_outbound, json rules) {
  // The app-in rule is first, so it matches before any caller rule; the caller's rules follow in
  // their given order.
  json all_rules = json::array({{{"inboundTag", {"app-in"}}, {"outboundTag", "proxy"}}});
  for (auto& rule : rules) all_rules.push_back(rule);
  json outbounds = json::array({proxy_outbound});
  // proxy_outbound stays first, ahead of direct and block, since Xray sends traffic that no rule
  // matches to the first outbound.
  for (auto& fixed : fixed_outbounds()) outbounds.push_back(fixed);
  json config = {{"log", {{"loglevel", "info"}, {"access", "none"}}},
                 {"inbounds", local_inbounds(ports)},
                 {"outbounds", outbounds},
                 {"routing", {{"domainStrategy", "AsIs"}, {"rules", all_rules}}}};
  add_stats_and_metrics(config, ports.metrics);
  return config;
}

json balancer_config(const LocalPorts& ports, std::vector<std::uint16_t> server_ports) {
  json outbounds = json::array();
  for (std::size_t i = 0; i < server_ports.size(); ++i) {
    // Outbound i is tagged proxy-i and dials server_ports[i]: ports {1001, 1002} give proxy-0 on
    // 1001 and proxy-1 on 1002, and the balancer's proxy- prefix selector picks up both.
    outbounds.push_back(vless_reality_outbound("proxy-" + std::to_string(i), server_ports[i]));
  }
  for (auto& fixed : fixed_outbounds()) outbounds.push_back(fixed);
  // Both rules go to the fastest balancer: one for app-in and one for any TCP or UDP traffic. The
  // burst observatory probes each proxy- outbound against kCheckUrl to give leastLoad its
  // measurements, and proxy-0 is the fallback.
  json config = {
      {"log", {{"loglevel", "debug"}, {"access", "none"}}},
      {"inbounds", local_inbounds(ports)},
      {"outbounds", outbounds},
      {"routing",
       {{"domainStrategy", "AsIs"},
        {"rules",
         {{{"inboundTag", {"app-in"}}, {"balancerTag", "fastest"}},
          {{"network", "tcp,udp"}, {"balancerTag", "fastest"}}}},
        {"balancers",
         {{{"tag", "fastest"},
           {"selector", {"proxy-"}},
           {"strategy", {{"type", "leastLoad"}, {"settings", {{"expected", 1}}}}},
           {"fallbackTag", "proxy-0"}}}}}},
      {"burstObservatory",
       {{"subjectSelector", {"proxy-"}},
        {"pingConfig", {{"destination", kCheckUrl}, {"interval", "1m"}, {"sampling", 3}, {"timeout", "5s"}}}}}};
  add_stats_and_metrics(config, ports.metrics);
  return config;
}

json chain_config(const LocalPorts& ports, std::uint16_t hop_port, std::uint16_t exit_port) {
  json exit = hysteria_outbound("proxy", exit_port, "exit-auth");
  // The exit keeps the tag proxy so the app-in rule reaches it, and its dialerProxy makes it
  // connect through hop.
  exit["streamSettings"]["sockopt"] = {{"dialerProxy", "hop"}};
  json config = single_route_config(ports, exit);
  json hop = vless_reality_outbound("hop", hop_port, "hop-user");
  hop["streamSettings"]["sockopt"] = {{"dialerProxy", "split-hello"}};
  // Appended after direct and block, which gives the order proxy, direct, block, hop, split-hello.
  config["outbounds"].push_back(hop);
  config["outbounds"].push_back(split_hello_outbound());
  return config;
}

json race_config(const std::vector<std::uint16_t>& inbound_ports, const std::vector<std::uint16_t>& server_ports) {
  json inbounds = json::array();
  json outbounds = json::array();
  json rules = json::array();
  // Ports pair by index up to the shorter list: inbound ports {5000, 5001, 5002} with server ports
  // {6000, 6001} give race-in-0 to race-0 and race-in-1 to race-1, and 5002 is left out.
  for (std::size_t n = 0; n < std::min(inbound_ports.size(), server_ports.size()); ++n) {
    std::string index = std::to_string(n);
    inbounds.push_back({{"listen", "127.0.0.1"},
                        {"port", inbound_ports[n]},
                        {"protocol", "http"},
                        {"settings", json::object()},
                        {"tag", "race-in-" + index}});
    outbounds.push_back(vless_reality_outbound("race-" + index, server_ports[n]));
    rules.push_back({{"inboundTag", {"race-in-" + index}}, {"outboundTag", "race-" + index}});
  }
  outbounds.push_back(split_hello_outbound());
  return {{"inbounds", inbounds},
          {"log", {{"access", "none"}, {"loglevel", "debug"}}},
          {"outbounds", outbounds},
          {"routing", {{"domainStrategy", "AsIs"}, {"rules", rules}}}};
}

json tun_template(std::uint16_t socks_port) {
  // TUN traffic that no rule matches goes to proxy, the first outbound, which is a SOCKS client of
  // the local core at socks_port. Queries from the DNS section, tagged dns-internal, also go to
  // proxy. UDP to port 53 goes to the dns outbound, UDP to port 443 is blocked, and direct is
  // bound to eth0.
  return {{"dns", {{"servers", {"1.1.1.1"}}, {"tag", "dns-internal"}}},
          {"inbounds",
           {{{"port", 0},
             {"protocol", "tun"},
             {"settings", {{"MTU", 1500}, {"name", "velmora"}}},
             {"sniffing", {{"destOverride", {"http", "tls", "quic"}}, {"enabled", true}, {"routeOnly", true}}},
             {"tag", "tun-in"}}}},
          {"log", {{"access", "none"}, {"loglevel", "warning"}}},
          {"outbounds",
           {{{"protocol", "socks"}, {"settings", {{"address", "127.0.0.1"}, {"port", socks_port}}}, {"tag", "proxy"}},
            {{"protocol", "freedom"}, {"streamSettings", {{"sockopt", {{"interface", "eth0"}}}}}, {"tag", "direct"}},
            {{"protocol", "dns"}, {"tag", "dns-out"}},
            {{"protocol", "blackhole"}, {"tag", "block"}}}},
          {"routing",
           {{"domainStrategy", "AsIs"},
            {"rules",
             {{{"inboundTag", {"dns-internal"}}, {"outboundTag", "proxy"}},
              {{"network", "udp"}, {"outboundTag", "dns-out"}, {"port", "53"}},
              {{"network", "udp"}, {"outboundTag", "block"}, {"port", "443"}}}}}}};
}

std::filesystem::path write_config(const std::filesystem::path& folder, const json& config, const std::string& name) {
  auto path = folder / name;
  // Parent folders are created first, so a name that includes subfolders works; the file holds the
  // configuration with two-space indentation.
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path) << config.dump(2);
  return path;
}

}  // namespace velmora::test::configs

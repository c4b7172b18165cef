/*
 * Turns each check's findings into a Check of id, label, level ("ok", "warn" or "bad") and text,
 * and serializes a list of them in the order given. The rules carry their own thresholds. The
 * clock is fine within 30 s and a warning within 300 s. A session heartbeat counts as fresh under
 * 10 s. An adapter line is flagged when it contains any VPN word.
 */
#include "diagnostics/checks/check_verdicts.hpp"
#include "util/text.hpp"

#include <array>

namespace velmora {
namespace {

constexpr std::int64_t kClockFine = 30;
constexpr std::int64_t kClockWarn = 300;
constexpr auto kHeartbeatFresh = std::chrono::seconds(10);
// Matched as substrings of the lowered line, so "tun" hits any name or description containing it;
// a line hitting several words still yields one name.
constexpr std::array<std::string_view, 9> kVpnWords{"tap", "wireguard", "wintun",   "openvpn",  "nordlynx",
                                                    "vpn", "tun",       "zerotier", "tailscale"};

// Zero gets a plus too: 0 gives "+0", -45 gives "-45".
std::string signed_text(std::int64_t v) { return (v >= 0 ? "+" : "") + std::to_string(v); }

// These two kinds mean no answer came back; any other error is treated as the panel's reply.
bool panel_was_silent(ErrorKind kind) { return kind == ErrorKind::Network || kind == ErrorKind::PanelUnreachable; }

}  // namespace

ordered_json checks_to_json(const std::vector<Check>& checks) {
  ordered_json out = ordered_json::array();
  for (const auto& check : checks) out.push_back(check.to_json());
  return out;
}

Check internet_ok(std::chrono::milliseconds elapsed) {
  return {"internet", "Internet", "ok", "works without the VPN (" + std::to_string(elapsed.count()) + " ms)"};
}

Check internet_failed(bool session_exists, bool kill_switch) {
  // Only "warn" when a session exists and its kill switch is on; either alone gives "bad".
  return {"internet", "Internet", session_exists && kill_switch ? "warn" : "bad",
          "can't reach the internet directly (normal if the kill switch is blocking it)"};
}

Check internet_client_failed(const std::string& error) { return {"internet", "Internet", "bad", error}; }

Check dns_check(bool resolved) {
  if (resolved) return {"dns", "DNS", "ok", "this computer can look up site names"};
  return {"dns", "DNS", "bad", "can't look up site names (check the network's DNS)"};
}

Check port_check(std::uint16_t port, const std::string& kind_label, bool reachable) {
  const std::string number = std::to_string(port);
  return {"port-" + number, "Port " + number, reachable ? "ok" : "bad",
          kind_label + (reachable ? " reachable" : " blocked or unreachable from this network")};
}

Check tunnel_check(const Result<void, std::string>& probe) {
  if (probe) return {"tunnel", "Through the VPN", "ok", "traffic crosses the server"};
  return {"tunnel", "Through the VPN", "bad", probe.error()};
}

Check account_check(const Result<account::Account>& account) {
  if (!account) {
    const AppError& error = account.error();
    if (panel_was_silent(error.kind())) return {"panel", "Account", "warn", "panel didn't answer: " + error.message()};
    return {"panel", "Account", "bad", "panel refused: " + error.message()};
  }
  // Only "active" and "on_hold" pass; "expired", for example, is "bad" even though the panel
  // answered.
  const bool usable = account->status == "active" || account->status == "on_hold";
  return {"panel", "Account", usable ? "ok" : "bad", "panel answered: account " + account->status};
}

// 45 gives "warn" with "+45 s from internet time; set the clock automatically"; -400 gives "bad";
// a missing offset is a warning, not a failure.
Check clock_check(std::optional<std::int64_t> offset_s) {
  if (!offset_s) return {"clock", "Clock", "warn", "couldn't compare (no internet reply)"};
  const std::int64_t v = *offset_s;
  // Compared without negating, so the most negative offset cannot overflow.
  const bool fine = v >= -kClockFine && v <= kClockFine;
  const bool warn = v >= -kClockWarn && v <= kClockWarn;
  const std::string text = signed_text(v) + " s from internet time";
  if (fine) return {"clock", "Clock", "ok", text};
  if (warn) return {"clock", "Clock", "warn", text + "; set the clock automatically"};
  return {"clock", "Clock", "bad", text + ": secure connections may fail"};
}

Check proxy_check(const nettest::ProxyReading& proxy, bool should_be_ours, std::string_view ours_text) {
  // A disabled proxy never counts as ours, even if its stored server text matches.
  const bool ours = proxy.enabled && proxy.server == ours_text;
  if (should_be_ours) {
    if (ours) return {"proxy", "System proxy", "ok", "points at velmora"};
    return {"proxy", "System proxy", "bad",
            "should point at velmora but is " + (proxy.enabled ? proxy.server : std::string("off"))};
  }
  if (!proxy.enabled) return {"proxy", "System proxy", "ok", "off"};
  if (ours)
    return {"proxy", "System proxy", "bad",
            "still points at velmora while it isn't connected: reconnect, or turn it off in the system settings"};
  return {"proxy", "System proxy", "warn", "another app set a proxy (" + proxy.server + ")"};
}

// Splits on '\n' and drops a trailing '\r', so CRLF text works. The whole line, description
// included, is tested. The name is the trimmed text before the first " | ", or the whole line when
// there is no bar. "Wintun | Wintun Userspace Tunnel" gives "Wintun".
std::vector<std::string> vpn_adapter_names(std::string_view text) {
  std::vector<std::string> names;
  while (!text.empty()) {
    const std::size_t feed = text.find('\n');
    std::string_view line = text.substr(0, feed);
    // A last line without a newline consumes the rest, which ends the loop.
    text.remove_prefix(feed == std::string_view::npos ? text.size() : feed + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty()) continue;
    const std::string lowered = ascii_lower(line);
    bool vpn = false;
    for (auto word : kVpnWords) vpn = vpn || lowered.find(word) != std::string::npos;
    if (!vpn) continue;
    const std::size_t bar = line.find(" | ");
    names.emplace_back(trim_ascii_space(line.substr(0, bar)));
  }
  return names;
}

Check vpn_check(std::string_view adapters_text) {
  const auto names = vpn_adapter_names(adapters_text);
  if (names.empty()) return {"vpn", "Other VPNs", "ok", "none running"};
  std::string joined;
  // Names are joined with ", " in the order the adapter text listed them.
  for (const auto& name : names) joined += (joined.empty() ? "" : ", ") + name;
  return {"vpn", "Other VPNs", "warn", "also running: " + joined + " (can conflict; turn it off while using velmora)"};
}

Check session_check(std::optional<std::chrono::seconds> heartbeat_age) {
  // Fresh only when an age is known and under 10 s; no age, or 10 s and above, is "bad".
  if (heartbeat_age && *heartbeat_age < kHeartbeatFresh)
    return {"session", "Full device", "ok",
            "session running (heard from " + std::to_string(heartbeat_age->count()) + " s ago)"};
  return {"session", "Full device", "bad", "session not responding"};
}

}  // namespace velmora

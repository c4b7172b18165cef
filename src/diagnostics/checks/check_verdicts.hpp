#pragma once
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "account/account_record.hpp"
#include "diagnostics/nettest/system_proxy_reading.hpp"
#include "log/debug_state.hpp"
#include "util/result.hpp"

// What each troubleshooting check concludes from what it found: pure rules, no I/O.
namespace velmora {

ordered_json checks_to_json(const std::vector<Check>& checks);

Check internet_ok(std::chrono::milliseconds elapsed);
// The direct request failed: only a warning while a session's kill switch may be what blocks it.
Check internet_failed(bool session_exists, bool kill_switch);
Check internet_client_failed(const std::string& error);
Check dns_check(bool resolved);
Check port_check(std::uint16_t port, const std::string& kind_label, bool reachable);
Check tunnel_check(const Result<void, std::string>& probe);
// A panel that did not answer is a warning; one that answered with a refusal is that refusal.
Check account_check(const Result<account::Account>& account);
Check clock_check(std::optional<std::int64_t> offset_s);
// `ours` is the client's own HTTP inbound as the proxy setting names it ("127.0.0.1:<port>"); only
// that exact text counts as pointing at the client.
Check proxy_check(const nettest::ProxyReading& proxy, bool should_be_ours, std::string_view ours);
// "name | description" lines of the adapters that are up; the names of those that look like a VPN.
std::vector<std::string> vpn_adapter_names(std::string_view text);
Check vpn_check(std::string_view adapters_text);
Check session_check(std::optional<std::chrono::seconds> heartbeat_age);

}  // namespace velmora

#pragma once
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "account/account_record.hpp"
#include "connection/core_status.hpp"
#include "connection/session.hpp"
#include "log/debug_state.hpp"
#include "diagnostics/support/diagnostics_record.hpp"
#include "util/strict_json.hpp"

// Gathers the facts behind the troubleshooting snapshot and report.
namespace velmora {

class AppHandle;
class CoreManager;

// Waits for the session slot (a report asked for during a connect comes after it), then copies.
boost::asio::awaitable<DiagnosticsSnapshot> diagnostics(std::shared_ptr<CoreManager> manager, const AppHandle& app);

// A token shown to support: shorter than 16 characters gives "…" alone, else its first 2 and last 2
// characters around "…", so at most 4 characters are ever shown.
std::string masked_key(std::string_view key);

// The running core's version from the newest "core: Xray <version> started" message.
std::optional<std::string> core_version_in(const std::vector<LogEntry>& log);

// "running, last heard from <n> s ago" from the age of the helper's heartbeat (whole seconds), or
// "not responding" without one.
std::string helper_session_text(std::optional<std::chrono::milliseconds> heartbeat_age);

}  // namespace velmora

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
#include "diagnostics/log/debug_state.hpp"
#include "util/strict_json.hpp"

// The facts behind the troubleshooting snapshot and report: status, preferences, session, account,
// log and checks, gathered in one go.
namespace velmora {

class AppHandle;
class CoreManager;

struct DiagnosticsSnapshot {
  std::string version;
  std::string os;
  std::string arch;
  CoreStatus status;
  std::string server;
  std::string address;
  std::string route;
  std::string disguise;
  bool full_device = false;
  std::string route_mode;  // "Stealth" or "Speed"
  std::string route_via;   // "Auto", "Direct", "Cdn", "Hysteria", "StealthHy", "Hybrid" or "Chain"
  bool kill_switch = false;
  bool block_ads = false;
  std::uint32_t reconnects = 0;
  std::optional<std::string> key;  // masked
  std::optional<account::Account> account;
  std::vector<std::string> places;
  std::optional<std::string> place;
  std::optional<std::string> session;  // the full-device helper's state
  std::string panel;
  std::optional<std::string> xray;  // the running core's version, from the log
  std::vector<Check> checks;
};

// Waits for the session slot (a report asked for during a connect comes after it), then copies.
boost::asio::awaitable<DiagnosticsSnapshot> diagnostics(std::shared_ptr<CoreManager> manager, const AppHandle& app);

// The snapshot as the `debug_snapshot` command answers it, members in order.
ordered_json snapshot_to_json(const DiagnosticsSnapshot& snapshot);

// A token shown to support: shorter than 16 characters gives "…" alone, else its first 2 and last 2
// characters around "…", so at most 4 characters are ever shown.
std::string masked_key(std::string_view key);

// The running core's version from the newest "core: Xray <version> started" message.
std::optional<std::string> core_version_in(const std::vector<LogEntry>& log);

// "running, last heard from <n> s ago" from the session's heartbeat file in the helper's folder, or
// "not responding" when it is missing or dated in the future.
std::string helper_session_text(const std::filesystem::path& helper_folder, const FullDeviceSession& session,
                                std::chrono::system_clock::time_point now);

}  // namespace velmora

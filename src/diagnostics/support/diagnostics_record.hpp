#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "account/account_record.hpp"
#include "connection/core_status.hpp"
#include "log/debug_state.hpp"
#include "util/strict_json.hpp"

namespace velmora {

// The facts behind the troubleshooting snapshot and report: status, preferences, session, account,
// log and checks, gathered in one go.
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

// The snapshot as the `debug_snapshot` command answers it, members in order.
ordered_json snapshot_to_json(const DiagnosticsSnapshot& snapshot);

}  // namespace velmora

#pragma once
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora {

enum class SplitMode : std::uint8_t { Off, Exclude, Include };
enum class RouteMode : std::uint8_t { Stealth, Speed };
enum class RouteVia : std::uint8_t { Auto, Direct, Cdn, Hysteria, StealthHy, Hybrid, Chain };

// JSON spellings ("off", "stealth", "stealthHy", ...) and the log spellings of the enumerations.
std::string_view to_json_name(SplitMode mode);
std::string_view to_json_name(RouteMode mode);
std::string_view to_json_name(RouteVia via);
std::string_view to_log_name(RouteMode mode);
std::string_view to_log_name(RouteVia via);
std::optional<SplitMode> split_mode_from_json_name(std::string_view name);
std::optional<RouteMode> route_mode_from_json_name(std::string_view name);
std::optional<RouteVia> route_via_from_json_name(std::string_view name);

// Split-tunnelling lists, kept exactly as stored; cleaning is done by set_split.
struct Split {
  SplitMode mode = SplitMode::Off;
  std::vector<std::string> sites;
  std::vector<std::string> apps;
  bool operator==(const Split&) const = default;
};

// A message for the user from the signed remote configuration.
struct Notice {
  std::string id;
  std::map<std::string, std::string> text;  // language code -> text, ascending byte order
  std::optional<std::uint64_t> until;       // Unix seconds
  bool operator==(const Notice&) const = default;
};

// The persisted preference record (settings.json). Member order is the JSON key order.
struct Prefs {
  bool closeToTray = true;
  std::string language = "en";
  bool tunMode = false;
  Split split;
  RouteMode routeMode = RouteMode::Stealth;
  RouteVia routeVia = RouteVia::Auto;
  bool killSwitch = false;
  std::optional<std::string> panelUrl;
  std::uint64_t panelIssued = 0;
  std::optional<std::string> panelIp;
  std::optional<std::string> probeKey;
  std::optional<std::string> lastRoute;
  bool connectOnStart = false;
  bool blockAds = false;
  std::optional<Notice> notice;
  std::optional<std::string> noticeDismissed;
  bool debug = false;
  std::optional<std::string> place;
  bool operator==(const Prefs&) const = default;
};

}  // namespace velmora

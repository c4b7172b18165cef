#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "settings/prefs.hpp"

namespace velmora {

// One preference: its key in settings.json (and in get_prefs), its member, and the command that sets
// it alone when the page has one that takes only the new value. The default is the member's
// initialiser in `Prefs`; the JSON form follows from the member's type (prefs_json.cpp).
template <class T>
struct Pref {
  using Value = T;
  std::string_view key;
  T Prefs::*member;
  std::string_view setter = {};
};

// Every preference, in the order of the file's keys.
inline constexpr auto pref_table = std::make_tuple(
    Pref<bool>{"closeToTray", &Prefs::closeToTray, "set_close_to_tray"},
    Pref<std::string>{"language", &Prefs::language}, Pref<bool>{"tunMode", &Prefs::tunMode, "set_tun_mode"},
    Pref<Split>{"split", &Prefs::split}, Pref<RouteMode>{"routeMode", &Prefs::routeMode, "set_route_mode"},
    Pref<RouteVia>{"routeVia", &Prefs::routeVia, "set_route_via"},
    Pref<bool>{"killSwitch", &Prefs::killSwitch, "set_kill_switch"},
    Pref<std::optional<std::string>>{"panelUrl", &Prefs::panelUrl},
    Pref<std::uint64_t>{"panelIssued", &Prefs::panelIssued},
    Pref<std::optional<std::string>>{"panelIp", &Prefs::panelIp},
    Pref<std::optional<std::string>>{"probeKey", &Prefs::probeKey},
    Pref<std::optional<std::string>>{"lastRoute", &Prefs::lastRoute},
    Pref<bool>{"connectOnStart", &Prefs::connectOnStart, "set_connect_on_start"},
    Pref<bool>{"blockAds", &Prefs::blockAds, "set_block_ads"}, Pref<std::optional<Notice>>{"notice", &Prefs::notice},
    Pref<std::optional<std::string>>{"noticeDismissed", &Prefs::noticeDismissed}, Pref<bool>{"debug", &Prefs::debug},
    Pref<std::optional<std::string>>{"place", &Prefs::place});

// Calls `visit(row)` for every row, in order.
template <class Visit>
constexpr void for_each_pref(Visit&& visit) {
  std::apply([&](const auto&... row) { (visit(row), ...); }, pref_table);
}

}  // namespace velmora

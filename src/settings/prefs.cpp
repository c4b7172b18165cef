/*
 * Maps the three preference enumerations to and from their spellings. Each table lists names in
 * enumerator order, so an enumerator's underlying value is its index, and reading a name back
 * means finding its position. The JSON tables serve settings.json; the capitalised tables serve
 * only log lines.
 */
#include "settings/prefs.hpp"

#include <array>

namespace velmora {
namespace {

constexpr std::array<std::string_view, 3> split_names{"off", "exclude", "include"};
constexpr std::array<std::string_view, 2> mode_names{"stealth", "speed"};
constexpr std::array<std::string_view, 2> mode_log_names{"Stealth", "Speed"};
constexpr std::array<std::string_view, 7> via_names{"auto",      "direct", "cdn",  "hysteria",
                                                    "stealthHy", "hybrid", "chain"};
constexpr std::array<std::string_view, 7> via_log_names{"Auto",      "Direct", "Cdn",  "Hysteria",
                                                        "StealthHy", "Hybrid", "Chain"};

// Exact, case-sensitive linear search, where the index found becomes the enumerator: "exclude" at
// position 1 gives SplitMode::Exclude, while "Exclude" gives none.
template <class E, std::size_t N>
std::optional<E> find_name(const std::array<std::string_view, N>& names, std::string_view name) {
  for (std::size_t i = 0; i < N; ++i)
    if (names[i] == name) return static_cast<E>(i);
  return std::nullopt;
}

}  // namespace

// Indexes by the underlying value: RouteVia::StealthHy is 4, giving "stealthHy".
std::string_view to_json_name(SplitMode mode) { return split_names[static_cast<std::size_t>(mode)]; }
std::string_view to_json_name(RouteMode mode) { return mode_names[static_cast<std::size_t>(mode)]; }
std::string_view to_json_name(RouteVia via) { return via_names[static_cast<std::size_t>(via)]; }
std::string_view to_log_name(RouteMode mode) { return mode_log_names[static_cast<std::size_t>(mode)]; }
std::string_view to_log_name(RouteVia via) { return via_log_names[static_cast<std::size_t>(via)]; }

std::optional<SplitMode> split_mode_from_json_name(std::string_view name) {
  return find_name<SplitMode>(split_names, name);
}
std::optional<RouteMode> route_mode_from_json_name(std::string_view name) {
  return find_name<RouteMode>(mode_names, name);
}
std::optional<RouteVia> route_via_from_json_name(std::string_view name) { return find_name<RouteVia>(via_names, name); }

}  // namespace velmora

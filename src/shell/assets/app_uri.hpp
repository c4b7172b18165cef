#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace velmora::assets {

// The pages are served from velmora://app/<path>.
inline constexpr std::string_view app_scheme = "velmora";
inline constexpr std::string_view app_origin = "velmora://app";
// The page posts its bridge messages to this path of the origin; no asset is served there.
inline constexpr std::string_view bridge_path = "/_bridge";

// True for addresses on the application's own origin, the only ones a window may navigate to.
bool is_app_uri(std::string_view uri);

// The embedded-asset path an address names: the path with percent escapes decoded, "/" standing for
// "/index.html", query and fragment dropped. None for another origin or a malformed escape.
std::optional<std::string> asset_path_for_uri(std::string_view uri);

}  // namespace velmora::assets

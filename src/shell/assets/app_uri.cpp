#include "shell/assets/app_uri.hpp"

#include "util/url.hpp"

namespace velmora::assets {
namespace {

// The part after the origin: empty or starting with '/', '?' or '#'; none for another origin.
std::optional<std::string_view> after_origin(std::string_view uri) {
  if (uri.substr(0, app_origin.size()) != app_origin) return std::nullopt;
  std::string_view rest = uri.substr(app_origin.size());
  if (!rest.empty() && rest.front() != '/' && rest.front() != '?' && rest.front() != '#') return std::nullopt;
  return rest;
}

}  // namespace

bool is_app_uri(std::string_view uri) { return after_origin(uri).has_value(); }

std::optional<std::string> asset_path_for_uri(std::string_view uri) {
  auto rest = after_origin(uri);
  if (!rest) return std::nullopt;
  std::string_view encoded = rest->substr(0, rest->find_first_of("?#"));
  // An encoded NUL would cut the path short wherever it meets a C string.
  if (encoded.find("%00") != std::string_view::npos) return std::nullopt;
  auto path = percent_decode_strict(encoded);
  if (!path) return std::nullopt;
  if (path->empty() || *path == "/") return std::string("/index.html");
  return path;
}

}  // namespace velmora::assets

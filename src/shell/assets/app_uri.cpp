#include "shell/assets/app_uri.hpp"

namespace velmora::assets {
namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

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

  std::string path;
  for (std::size_t i = 0; i < encoded.size(); ++i) {
    if (encoded[i] != '%') {
      path += encoded[i];
      continue;
    }
    if (i + 2 >= encoded.size()) return std::nullopt;
    int high = hex_value(encoded[i + 1]);
    int low = hex_value(encoded[i + 2]);
    if (high < 0 || low < 0 || (high == 0 && low == 0)) return std::nullopt;
    path += static_cast<char>(high * 16 + low);
    i += 2;
  }
  if (path.empty() || path == "/") return std::string("/index.html");
  return path;
}

}  // namespace velmora::assets

#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "util/result.hpp"

namespace velmora::assets {

// One file of the web UI as the build embedded it.
struct Asset {
  std::string_view path;          // "/index.html"
  std::string_view content_type;  // from the file extension
  std::span<const std::uint8_t> brotli;
};

// The embedded file at an absolute path ("/index.html"); none for any other path.
std::optional<Asset> find_asset(std::string_view path);

// Every embedded web path, in table order.
std::size_t asset_count();
std::string_view asset_path(std::size_t index);

// The plain bytes of brotli-compressed data; an Internal error when the data is damaged.
Result<std::string> decompress(std::span<const std::uint8_t> brotli);

// The Content-Type to serve a path with, from its extension; "application/octet-stream" when unknown.
std::string_view content_type_for(std::string_view path);

// The Content-Security-Policy of every page: the web build's own (a csp.txt beside the built files)
// or the strict default.
std::string_view content_security_policy();
std::string_view default_content_security_policy();

// True when the web UI was not built and the small built-in page is embedded in its place.
bool built_in_page();

// The application icon as PNG bytes (the window icon and the tray icon).
std::span<const std::uint8_t> app_icon_png();

}  // namespace velmora::assets

/*
 * Builds a panel request address by appending three percent-encoded segments, /sub/<token>/<leaf>,
 * to the base URL's path, then serializing the URL.
 */
#include "account/panel_endpoint.hpp"

#include "util/url.hpp"

namespace velmora::account {
namespace {

// A path segment keeps the visible ASCII but " # < > ? ` { } / %.
constexpr lut_chars segment_kept = lut_chars([](char c) { return c > 0x20 && c < 0x7F; }) - "\"#<>?`{}/%";

// '/' is not in segment_kept, so a token such as "a/b" stays one segment instead of adding a path
// level.
void append_segment(std::string& out, std::string_view segment) {
  out += '/';
  out += percent_encode(segment, segment_kept);
}

}  // namespace

Result<std::string> panel_endpoint(std::string_view base, std::string_view token, std::string_view leaf) {
  auto url = parse_url(base);
  if (!url || url->opaque_path) return AppError::internal("panel URL cannot be a base");
  if (token == "." || token == "..") return AppError::invalid_token();

  if (url->path.ends_with('/')) url->path.pop_back();
  append_segment(url->path, "sub");
  append_segment(url->path, token);
  append_segment(url->path, leaf);
  return serialize_url(*url);
}

}  // namespace velmora::account

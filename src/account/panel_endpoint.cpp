#include "account/panel_endpoint.hpp"

#include "util/url.hpp"

namespace velmora::account {
namespace {

// A path segment keeps the visible ASCII but " # < > ? ` { } / %.
constexpr lut_chars segment_kept = lut_chars([](char c) { return c > 0x20 && c < 0x7F; }) - "\"#<>?`{}/%";

void append_segment(std::string& out, std::string_view segment) {
  out += '/';
  out += percent_encode(segment, segment_kept);
}

}  // namespace

Result<std::string> panel_endpoint(std::string_view base, std::string_view token, std::string_view leaf) {
  const AppError not_a_base = AppError::internal("panel URL cannot be a base");
  const auto scheme = url_scheme(base);
  if (!scheme) return not_a_base;
  std::size_t path_start = scheme->size() + 1;
  if (path_start >= base.size() || base[path_start] != '/') return not_a_base;
  if (base.substr(path_start).starts_with("//")) {
    path_start = base.find_first_of("/?#", path_start + 2);
    if (path_start == std::string_view::npos) path_start = base.size();
  }
  std::size_t path_end = base.find_first_of("?#", path_start);
  if (path_end == std::string_view::npos) path_end = base.size();
  if (token == "." || token == "..") return AppError::invalid_token();

  std::string_view path = base.substr(path_start, path_end - path_start);
  if (path.ends_with('/')) path.remove_suffix(1);
  std::string out(base.substr(0, path_start));
  out += path;
  append_segment(out, "sub");
  append_segment(out, token);
  append_segment(out, leaf);
  out += base.substr(path_end);
  return out;
}

}  // namespace velmora::account

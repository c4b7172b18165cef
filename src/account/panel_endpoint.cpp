#include "account/panel_endpoint.hpp"

namespace velmora::account {
namespace {

bool is_scheme_char(char c, bool first) {
  bool alpha = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
  if (first) return alpha;
  return alpha || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
}

// Everything a path segment cannot hold as is: controls, non-ASCII, space and " # < > ? ` { } / %.
bool needs_encoding(unsigned char c) {
  if (c <= 0x20 || c >= 0x7F) return true;
  switch (c) {
    case '"': case '#': case '<': case '>': case '?': case '`': case '{': case '}': case '/': case '%':
      return true;
    default:
      return false;
  }
}

void append_segment(std::string& out, std::string_view segment) {
  static constexpr char hex[] = "0123456789ABCDEF";
  out += '/';
  for (unsigned char c : segment) {
    if (needs_encoding(c)) {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 0x0F];
    } else {
      out += static_cast<char>(c);
    }
  }
}

}  // namespace

Result<std::string> panel_endpoint(std::string_view base, std::string_view token, std::string_view leaf) {
  const AppError not_a_base = AppError::internal("panel URL cannot be a base");
  std::size_t colon = base.find(':');
  if (colon == std::string_view::npos || colon == 0) return not_a_base;
  for (std::size_t i = 0; i < colon; ++i)
    if (!is_scheme_char(base[i], i == 0)) return not_a_base;
  std::size_t path_start = colon + 1;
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

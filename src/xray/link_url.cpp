/*
 * Parses share links whose scheme is not special into LinkUrl by the URL Standard's rules, and
 * writes them back. parse_link_url cleans the input and takes the scheme through url_scheme. It
 * then splits off query and fragment and reads credentials, host, port and path with the helpers
 * above, each filling the same LinkUrl. A special scheme returns at once with only the scheme set.
 * IPv6 literals go through parse_url_ipv6 and serialize_ipv6.
 */
#include "xray/link_url.hpp"

#include <vector>

#include "util/text.hpp"
#include "util/url.hpp"
#include "xray/ip_text.hpp"

namespace velmora::xray {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool is_special_scheme(std::string_view s) {
  return s == "http" || s == "https" || s == "ws" || s == "wss" || s == "ftp" || s == "file";
}

// The URL Standard's percent-encode sets, each given as the bytes it leaves alone.
constexpr lut_chars c0_control_kept([](char c) { return c >= 0x20 && c <= 0x7E; });
// fragment_kept and query_kept each remove bytes from the C0 set, path_kept from query_kept,
// userinfo_kept from path_kept.
constexpr lut_chars fragment_kept = c0_control_kept - " \"<>`";
constexpr lut_chars query_kept = c0_control_kept - " \"#<>";
constexpr lut_chars path_kept = query_kept - "?`{}";
constexpr lut_chars userinfo_kept = path_kept - "/:;=@[\\]^|";

bool is_forbidden_host_code_point(char c) {
  switch (c) {
    case '\0': case '\t': case '\n': case '\r': case ' ': case '#': case '/': case ':': case '<':
    case '>': case '?': case '@': case '[': case '\\': case ']': case '^': case '|':
      return true;
    default:
      return false;
  }
}

// The host parser for a URL that is not special: a bracketed IPv6 address or an opaque host.
std::optional<std::string> parse_host(std::string_view input) {
  // A bracketed host must be an IPv6 literal and is stored in the form serialize_ipv6 writes.
  if (!input.empty() && input.front() == '[') {
    if (input.size() < 2 || input.back() != ']') return std::nullopt;
    const auto pieces = parse_url_ipv6(input.substr(1, input.size() - 2));
    if (!pieces) return std::nullopt;
    return "[" + serialize_ipv6(*pieces) + "]";
  }
  for (char c : input) {
    if (is_forbidden_host_code_point(c)) return std::nullopt;
  }
  return percent_encode(input, c0_control_kept);
}

bool is_single_dot(std::string_view s) { return s == "." || ascii_iequals(s, "%2e"); }

bool is_double_dot(std::string_view s) {
  return s == ".." || ascii_iequals(s, ".%2e") || ascii_iequals(s, "%2e.") || ascii_iequals(s, "%2e%2e");
}

// The path state over the text after the path's first "/", up to the query or fragment.
std::string parse_path(std::string_view text) {
  std::vector<std::string> segments;
  std::size_t start = 0;
  while (true) {
    const std::size_t slash = text.find('/', start);
    const bool at_end = slash == std::string_view::npos;
    const std::string buffer = percent_encode(text.substr(start, at_end ? text.npos : slash - start), path_kept);
    // ".." removes the last segment and "." is dropped; at the path's end either leaves an empty
    // segment so the path ends in "/". "a/b/../c" becomes "/a/c".
    if (is_double_dot(buffer)) {
      if (!segments.empty()) segments.pop_back();
      if (at_end) segments.emplace_back();
    } else if (is_single_dot(buffer)) {
      if (at_end) segments.emplace_back();
    } else {
      segments.push_back(buffer);
    }
    if (at_end) break;
    start = slash + 1;
  }
  std::string out;
  for (const auto& s : segments) out += "/" + s;
  return out;
}

// Reads the userinfo before the last "@" of an authority.
void parse_credentials(std::string_view text, LinkUrl& url) {
  bool password_seen = false;
  for (char c : text) {
    // Colons after the first go into the password as "%3A".
    if (c == ':' && !password_seen) {
      password_seen = true;
      continue;
    }
    std::string& target = password_seen ? url.password : url.username;
    if (c == '@') {
      target += "%40";
    } else {
      target += percent_encode(std::string_view(&c, 1), userinfo_kept);
    }
  }
}

bool parse_host_and_port(std::string_view text, LinkUrl& url) {
  bool inside_brackets = false;
  std::size_t colon = std::string_view::npos;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Brackets hide the colons of an IPv6 literal from the port search.
    if (text[i] == '[') inside_brackets = true;
    if (text[i] == ']') inside_brackets = false;
    if (text[i] == ':' && !inside_brackets) {
      colon = i;
      break;
    }
  }
  const std::string_view host_text = text.substr(0, colon);
  // ":80" with no host is refused.
  if (colon != std::string_view::npos && host_text.empty()) return false;
  auto host = parse_host(host_text);
  if (!host) return false;
  url.host = std::move(*host);
  if (colon == std::string_view::npos) return true;
  const std::string_view port_text = text.substr(colon + 1);
  std::uint32_t port = 0;
  // Digits only, stopped at 65535 as they accumulate; an empty port leaves port unset.
  for (char c : port_text) {
    if (!is_digit(c)) return false;
    port = port * 10 + static_cast<std::uint32_t>(c - '0');
    if (port > 65535) return false;
  }
  if (!port_text.empty()) url.port = static_cast<std::uint16_t>(port);
  return true;
}

std::string clean_input(std::string_view input) {
  // Bytes 0x20 and below are trimmed at both ends; tab, LF and CR are dropped anywhere.
  std::size_t begin = 0;
  std::size_t end = input.size();
  while (begin < end && static_cast<unsigned char>(input[begin]) <= 0x20) ++begin;
  while (end > begin && static_cast<unsigned char>(input[end - 1]) <= 0x20) --end;
  std::string out;
  out.reserve(end - begin);
  for (std::size_t i = begin; i < end; ++i) {
    const char c = input[i];
    if (c != '\t' && c != '\n' && c != '\r') out += c;
  }
  return out;
}

}  // namespace

std::optional<LinkUrl> parse_link_url(std::string_view input) {
  const std::string text = clean_input(input);
  LinkUrl url;
  auto scheme = url_scheme(text);
  if (!scheme) return std::nullopt;
  url.scheme = std::move(*scheme);
  const std::size_t p = url.scheme.size();
  // The fields below are read for schemes that are not special only.
  if (is_special_scheme(url.scheme)) return url;
  std::string_view rest = std::string_view(text).substr(p + 1);

  // The first "?" or "#" ends the hierarchical part.
  const std::size_t hier_end = rest.find_first_of("?#");
  std::string_view hier = rest.substr(0, hier_end);
  std::string_view tail = hier_end == std::string_view::npos ? std::string_view{} : rest.substr(hier_end);

  if (hier.substr(0, 2) == "//") {
    std::string_view authority = hier.substr(2);
    const std::size_t slash = authority.find('/');
    std::string_view path_text;
    if (slash != std::string_view::npos) {
      path_text = authority.substr(slash);
      authority = authority.substr(0, slash);
    }
    // The last "@" divides user information from host, so earlier "@"s become "%40" in the
    // credentials.
    const std::size_t at = authority.rfind('@');
    if (at != std::string_view::npos) {
      // An authority ending in "@" has no host.
      if (at + 1 == authority.size()) return std::nullopt;
      parse_credentials(authority.substr(0, at), url);
      authority = authority.substr(at + 1);
    }
    if (!parse_host_and_port(authority, url)) return std::nullopt;
    // With no "/" after the authority the path stays empty.
    if (!path_text.empty()) url.path = parse_path(path_text.substr(1));
  } else if (!hier.empty() && hier.front() == '/') {
    url.path = parse_path(hier.substr(1));
  } else {
    // No leading "/", as in "s:abc", makes the rest an opaque path with no dot handling.
    url.opaque_path = true;
    url.path = percent_encode(hier, c0_control_kept);
  }

  if (!tail.empty() && tail.front() == '?') {
    const std::size_t hash = tail.find('#');
    // The query stops at the first "#"; hash - 1 counts from after the "?".
    url.query = percent_encode(tail.substr(1, hash == std::string_view::npos ? tail.npos : hash - 1), query_kept);
    tail = hash == std::string_view::npos ? std::string_view{} : tail.substr(hash);
  }
  if (!tail.empty() && tail.front() == '#') url.fragment = percent_encode(tail.substr(1), fragment_kept);
  return url;
}

std::string serialize_link_url(const LinkUrl& url) {
  std::string out = url.scheme + ":";
  if (url.host) {
    out += "//";
    if (!url.username.empty() || !url.password.empty()) {
      out += url.username;
      if (!url.password.empty()) out += ":" + url.password;
      out += "@";
    }
    out += *url.host;
    if (url.port) out += ":" + std::to_string(*url.port);
  } else if (!url.opaque_path && url.path.size() > 1 && url.path[0] == '/' && url.path[1] == '/') {
    out += "/.";
  }
  out += url.path;
  if (url.query) out += "?" + *url.query;
  if (url.fragment) out += "#" + *url.fragment;
  return out;
}

}  // namespace velmora::xray

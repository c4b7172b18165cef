/*
 * Reads, normalises and writes back URLs, and supplies the percent-encoding helpers the rest of
 * the program uses. parse_url cleans the input and takes the scheme. It then splits off the query
 * and fragment, and reads the authority, host, port and path through the helpers above it, each
 * filling the same Url. Special schemes get RFC 3986 encode sets and a stricter host. The finished
 * Url is written with serialize_url and parsed again by Boost.URL before it is accepted. The
 * lut_chars sets are built at compile time and shared by every step.
 */
#include "util/url.hpp"

#include <boost/url/grammar/alnum_chars.hpp>
#include <boost/url/grammar/alpha_chars.hpp>
#include <boost/url/grammar/hexdig_chars.hpp>
#include <boost/url/ipv6_address.hpp>
#include <boost/url/parse.hpp>
#include <boost/url/pct_string_view.hpp>
#include <boost/url/rfc/pchars.hpp>
#include <vector>

#include "util/text.hpp"

namespace velmora {
namespace {

namespace grammar = boost::urls::grammar;

// Letters, digits, "+", "-" and "."; url_scheme also requires the first character to be a letter.
constexpr lut_chars scheme_chars = lut_chars(grammar::alnum_chars) + "+-.";

// The URL Standard's percent-encode sets, each given as the bytes it leaves alone.
constexpr lut_chars c0_control_kept([](char c) { return c >= 0x20 && c <= 0x7E; });
constexpr lut_chars fragment_kept = c0_control_kept - " \"<>`";
// query_kept, path_kept and userinfo_kept each remove more bytes from the set before, so a byte
// encoded in a query is also encoded in a path and in user information.
constexpr lut_chars query_kept = c0_control_kept - " \"#<>";
constexpr lut_chars path_kept = query_kept - "?`{}";
constexpr lut_chars userinfo_kept = path_kept - "/:;=@[\\]^|";

// RFC 3986's sets for the special schemes; "%" is kept only where it starts an escape.
constexpr lut_chars rfc_path_kept = boost::urls::pchars + '/';
// Also used for the fragment of a special URL.
constexpr lut_chars rfc_query_kept = boost::urls::pchars + "/?";
// No "%" here, so a special host holding an escape fails.
constexpr lut_chars special_host_chars = lut_chars(grammar::alnum_chars) + "-._";

using Kind = UrlFault::Kind;

// Leading and trailing spaces and controls go, and so do tabs and newlines anywhere.
std::string clean_input(std::string_view input) {
  // Bytes up to 0x20 are trimmed from both ends, which covers the space and every C0 control; "
  // a\tb\n" becomes "ab".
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

// i + 2 < size keeps both digit reads in range, so a "%4" at the very end is no escape.
bool is_escape_at(std::string_view text, std::size_t i) {
  return i + 2 < text.size() && text[i] == '%' && grammar::hexdig_chars(text[i + 1]) &&
         grammar::hexdig_chars(text[i + 2]);
}

// Percent-encodes for a special scheme: a "%" that starts an escape stays, any other is encoded too.
std::string rfc_encode(std::string_view text, const lut_chars& kept) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    // A valid escape is kept, so "50%25" stays as it is; a lone "%" as in "50%" becomes "50%25"; a
    // space becomes "%20" because pchars lacks it.
    out += c == '%' ? (is_escape_at(text, i) ? std::string("%") : std::string("%25"))
                    : percent_encode(std::string_view(&text[i], 1), kept);
  }
  return out;
}

// The URL Standard's serialisation: lower-case hexadecimal, the first longest run of two or more
// zero pieces compressed to "::".
std::string serialize_ipv6(const boost::urls::ipv6_address& address) {
  // Rebuilds the eight 16-bit pieces from the 16 network-order bytes.
  const auto bytes = address.to_bytes();
  std::uint16_t pieces[8];
  for (int i = 0; i < 8; ++i) pieces[i] = static_cast<std::uint16_t>(bytes[2 * i] << 8 | bytes[2 * i + 1]);
  // best starts at 1, so only a run of two or more zero pieces is compressed, and the strict ">"
  // keeps the first of equal runs; for 1:0:0:2:0:0:0:3 the run of three at index 4 wins.
  int compress = -1;
  int best = 1;
  for (int i = 0; i < 8;) {
    int run = 0;
    while (i + run < 8 && pieces[i + run] == 0) ++run;
    if (run > best) {
      best = run;
      compress = i;
    }
    // Skips a whole zero run at once, so a run is never measured again from its middle.
    i += run == 0 ? 1 : run;
  }
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  for (int i = 0; i < 8; ++i) {
    // A run at the start writes "::", one elsewhere ":" after the previous piece's ":", then
    // skipping best - 1 lets ++i land past the run; 0:0:0:0:0:0:0:1 gives "::1" and
    // 1:0:0:0:0:0:0:0 gives "1::".
    if (i == compress) {
      out += i == 0 ? "::" : ":";
      i += best - 1;
      continue;
    }
    bool started = false;
    // Leading zero nibbles are dropped, but shift 0 always writes, so a zero piece prints "0".
    for (int shift = 12; shift >= 0; shift -= 4) {
      const int nibble = (pieces[i] >> shift) & 0xF;
      if (nibble != 0 || started || shift == 0) {
        out += digits[nibble];
        started = true;
      }
    }
    if (i != 7) out += ':';
  }
  return out;
}

// Bytes a non-special host may not hold; any other byte passes and is then percent-encoded by
// parse_host.
bool is_forbidden_host_code_point(char c) {
  switch (c) {
    case '\0':
    case '\t':
    case '\n':
    case '\r':
    case ' ':
    case '#':
    case '/':
    case ':':
    case '<':
    case '>':
    case '?':
    case '@':
    case '[':
    case '\\':
    case ']':
    case '^':
    case '|':
      return true;
    default:
      return false;
  }
}

// A bracketed IPv6 literal for every scheme; otherwise an opaque host (not special) or a name
// (special).
std::optional<std::string> parse_host(std::string_view input, bool special) {
  // Brackets are checked before either host kind; the inside must be a whole IPv6 address, so
  // "[0:0::1]" comes back as "[::1]".
  if (!input.empty() && input.front() == '[') {
    if (input.size() < 2 || input.back() != ']') return std::nullopt;
    const auto address = normalize_ipv6(input.substr(1, input.size() - 2));
    if (!address) return std::nullopt;
    return "[" + *address + "]";
  }
  if (special) {
    if (input.empty()) return std::nullopt;
    for (char c : input) {
      if (!special_host_chars(c)) return std::nullopt;
    }
    return ascii_lower(input);
  }
  for (char c : input) {
    if (is_forbidden_host_code_point(c)) return std::nullopt;
  }
  // An opaque host keeps its case; bytes outside 0x20 to 0x7E, such as those of UTF-8, are
  // percent-encoded.
  return percent_encode(input, c0_control_kept);
}

bool is_single_dot(std::string_view s) { return s == "." || ascii_iequals(s, "%2e"); }

bool is_double_dot(std::string_view s) {
  return s == ".." || ascii_iequals(s, ".%2e") || ascii_iequals(s, "%2e.") || ascii_iequals(s, "%2e%2e");
}

// The path state over the text after the path's first "/", up to the query or fragment.
std::string parse_path(std::string_view text, bool special) {
  // The dot tests run on the encoded segment, so "%2e" and "%2E" count as "." in either scheme.
  std::vector<std::string> segments;
  std::size_t start = 0;
  while (true) {
    const std::size_t slash = text.find('/', start);
    const bool at_end = slash == std::string_view::npos;
    const std::string_view raw = text.substr(start, at_end ? text.npos : slash - start);
    const std::string buffer = special ? rfc_encode(raw, rfc_path_kept) : percent_encode(raw, path_kept);
    // ".." drops the last kept segment (nothing when there is none); at the end of the path it and
    // "." add an empty segment so the result ends in "/". "a/./b/../c" gives "/a/c", "a/.." gives
    // "/".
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
  // Each segment, empty ones included, is written after a "/", so an empty text gives "/".
  for (const auto& s : segments) out += "/" + s;
  return out;
}

// Reads the user information before the last "@" of an authority.
void parse_credentials(std::string_view text, Url& url) {
  // Only the first ":" separates name from password; a later one becomes "%3A", since
  // userinfo_kept leaves ":" out.
  bool password_seen = false;
  for (char c : text) {
    if (c == ':' && !password_seen) {
      password_seen = true;
      continue;
    }
    std::string& target = password_seen ? url.password : url.username;
    // This "@" came before the last one of the authority, so it is data.
    if (c == '@') {
      target += "%40";
    } else {
      target += percent_encode(std::string_view(&c, 1), userinfo_kept);
    }
  }
}

std::optional<Kind> parse_host_and_port(std::string_view text, bool special, Url& url) {
  // A ":" inside square brackets belongs to an IPv6 literal, so in "[::1]:8080" the separator
  // found is the one before "8080".
  bool inside_brackets = false;
  std::size_t colon = std::string_view::npos;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '[') inside_brackets = true;
    if (text[i] == ']') inside_brackets = false;
    if (text[i] == ':' && !inside_brackets) {
      colon = i;
      break;
    }
  }
  const std::string_view host_text = text.substr(0, colon);
  // A port with no host before it, as in ":80", is a Host fault.
  if (colon != std::string_view::npos && host_text.empty()) return Kind::Host;
  auto host = parse_host(host_text, special);
  if (!host) return Kind::Host;
  url.host = std::move(*host);
  if (colon == std::string_view::npos) return std::nullopt;
  const std::string_view port_text = text.substr(colon + 1);
  std::uint32_t port = 0;
  // Digits only, checked against 65535 after each one so the sum never overflows; "0080" gives 80
  // and "65536" fails.
  for (char c : port_text) {
    if (!is_ascii_digit(c)) return Kind::Port;
    port = port * 10 + static_cast<std::uint32_t>(c - '0');
    if (port > 65535) return Kind::Port;
  }
  // "host:" leaves the port unset.
  if (!port_text.empty()) url.port = static_cast<std::uint16_t>(port);
  return std::nullopt;
}

}  // namespace

std::optional<std::string> url_scheme(std::string_view url) {
  const auto colon = url.find(':');
  // A ":" at index 0, or none at all, means no scheme.
  if (colon == std::string_view::npos || colon == 0) return std::nullopt;
  const std::string_view scheme = url.substr(0, colon);
  if (!grammar::alpha_chars(scheme.front())) return std::nullopt;
  for (char c : scheme) {
    if (!scheme_chars(c)) return std::nullopt;
  }
  return ascii_lower(scheme);
}

bool is_special_scheme(std::string_view s) {
  return s == "http" || s == "https" || s == "ws" || s == "wss" || s == "ftp" || s == "file";
}

Result<Url, UrlFault> parse_url(std::string_view input) {
  const std::string text = clean_input(input);
  Url url;
  auto scheme = url_scheme(text);
  if (!scheme) return UrlFault{Kind::NoScheme, {}};
  url.scheme = std::move(*scheme);
  // Faults from here on carry the scheme already read.
  const auto fault = [&](Kind kind) { return UrlFault{kind, url.scheme}; };
  const bool special = is_special_scheme(url.scheme);
  std::string_view rest = std::string_view(text).substr(url.scheme.size() + 1);

  // The hierarchical part ends at the first "?" or "#", so in "s:a#b?c" the "?" stays in the
  // fragment.
  const std::size_t hier_end = rest.find_first_of("?#");
  std::string_view hier = rest.substr(0, hier_end);
  std::string_view tail = hier_end == std::string_view::npos ? std::string_view{} : rest.substr(hier_end);
  // Both checks look only before the query, so a backslash in a query or fragment is encoded, not
  // refused.
  if (special && !hier.starts_with("//")) return fault(Kind::Malformed);
  if (special && hier.find('\\') != std::string_view::npos) return fault(Kind::Backslash);

  if (hier.starts_with("//")) {
    std::string_view authority = hier.substr(2);
    const std::size_t slash = authority.find('/');
    std::string_view path_text;
    if (slash != std::string_view::npos) {
      path_text = authority.substr(slash);
      authority = authority.substr(0, slash);
    }
    // The last "@" splits the authority, so "a@b@host" gives user "a%40b" and host "host".
    const std::size_t at = authority.rfind('@');
    if (at != std::string_view::npos) {
      if (special) return fault(Kind::UserInfo);
      // "//user@" with nothing after the "@" has no host.
      if (at + 1 == authority.size()) return fault(Kind::Host);
      parse_credentials(authority.substr(0, at), url);
      authority = authority.substr(at + 1);
    }
    if (const auto bad = parse_host_and_port(authority, special, url)) return fault(*bad);
    // The leading "/" is stripped here and parse_path writes it back.
    if (!path_text.empty()) url.path = parse_path(path_text.substr(1), special);
    if (special && url.path.empty()) url.path = "/";
  } else if (hier.starts_with('/')) {
    url.path = parse_path(hier.substr(1), special);
  } else {
    // Without a leading "/", as in "mailto:a@b", the rest is one opaque path with no dot handling.
    url.opaque_path = true;
    url.path = percent_encode(hier, c0_control_kept);
  }

  if (tail.starts_with('?')) {
    const std::size_t hash = tail.find('#');
    // hash - 1 measures from after the "?": for "?q#f" the query is "q".
    const std::string_view query = tail.substr(1, hash == std::string_view::npos ? tail.npos : hash - 1);
    url.query = special ? rfc_encode(query, rfc_query_kept) : percent_encode(query, query_kept);
    tail = hash == std::string_view::npos ? std::string_view{} : tail.substr(hash);
  }
  if (tail.starts_with('#')) {
    const std::string_view fragment = tail.substr(1);
    url.fragment = special ? rfc_encode(fragment, rfc_query_kept) : percent_encode(fragment, fragment_kept);
  }
  // What a special URL names must be what any RFC 3986 reader of it finds.
  if (special && !boost::urls::parse_uri(serialize_url(url))) return fault(Kind::Malformed);
  return url;
}

std::string serialize_url(const Url& url) {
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
    // A hostless path starting "//" gets "/." before it, so its first segment is not read back as
    // an authority; path "//x" of scheme "s" is written "s:/.//x".
    out += "/.";
  }
  out += url.path;
  if (url.query) out += "?" + *url.query;
  if (url.fragment) out += "#" + *url.fragment;
  return out;
}

std::optional<std::string> normalize_ipv6(std::string_view text) {
  const auto address = boost::urls::parse_ipv6_address(text);
  if (!address) return std::nullopt;
  return serialize_ipv6(*address);
}

std::optional<std::string> host_of_url(std::string_view text) {
  const auto url = parse_url(text);
  if (!url || !url->host || url->host->empty()) return std::nullopt;
  std::string_view host = *url->host;
  if (host.starts_with('[')) host = host.substr(1, host.size() - 2);
  return std::string(host);
}

std::string percent_encode(std::string_view text, const lut_chars& keep) {
  static constexpr char digits[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    // keep is tested on the char itself and the unsigned copy picks the digits; byte 0xE9 becomes
    // "%E9".
    if (keep(ch)) {
      out += ch;
    } else {
      out += '%';
      out += digits[c >> 4];
      out += digits[c & 0xF];
    }
  }
  return out;
}

std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // "%41" becomes "A"; "%4" at the end and "%zz" stay as written.
    if (text[i] == '%' && i + 2 < text.size() && grammar::hexdig_chars(text[i + 1]) &&
        grammar::hexdig_chars(text[i + 2])) {
      out += static_cast<char>(grammar::hexdig_value(text[i + 1]) * 16 + grammar::hexdig_value(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

std::optional<std::string> percent_decode_strict(std::string_view text) {
  // Boost.URL checks the whole text first, so one bad escape refuses all of it.
  const auto checked = boost::urls::make_pct_string_view(text);
  if (!checked) return std::nullopt;
  return checked->decode();
}

}  // namespace velmora

#pragma once
#include <boost/url/grammar/lut_chars.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "util/result.hpp"

namespace velmora {

using boost::urls::grammar::lut_chars;

// The scheme of an absolute URL, lower-cased: the text before the first ":" when it is a letter followed
// by letters, digits, "+", "-" or "."; nothing otherwise.
std::optional<std::string> url_scheme(std::string_view url);

// The schemes the URL Standard calls special: http, https, ws, wss, ftp and file.
bool is_special_scheme(std::string_view scheme);

// A URL as `parse_url` reads it. Every text member is percent-encoded as `serialize_url` writes it.
struct Url {
  std::string scheme;  // lower case
  std::string username;
  std::string password;
  std::optional<std::string> host;  // an IPv6 literal normalised, in square brackets
  std::optional<std::uint16_t> port;
  bool opaque_path = false;
  std::string path;  // "/a/b", "" or the opaque path
  std::optional<std::string> query;
  std::optional<std::string> fragment;
};

// Why a text is not a URL, with the scheme when one was read (lower case, else empty).
struct UrlFault {
  enum class Kind { NoScheme, UserInfo, Backslash, Host, Port, Malformed };
  Kind kind;
  std::string scheme;
};

// The one URL reader of the program. Both kinds of scheme are cleaned alike (leading and trailing
// spaces and controls ignored, tabs and newlines dropped), share the host and port rules (a bracketed
// IPv6 literal, a port of digits up to 65535, an empty port none) and drop "." and ".." path segments.
//
// A scheme that is not special (the share links) is read by the WHATWG URL Standard: user
// information before the last "@", an opaque host, "//" optional.
//
// A special scheme must be followed by "//" and is read so that RFC 3986 readers (Boost.URL, a proxy,
// the server) find the same host as this one: user information is refused (UserInfo), so is a
// backslash before the query (Backslash: the URL Standard reads it as "/", RFC 3986 not at all); the
// host is a lower-cased name of letters, digits, "-", "." and "_", or an IP literal. Path, query and
// fragment bytes outside RFC 3986's sets are percent-encoded, a "%" that starts no escape included.
Result<Url, UrlFault> parse_url(std::string_view input);

std::string serialize_url(const Url& url);

// An IPv6 address text (no brackets, no zone) as URLs write it: lower-case hexadecimal, the first
// longest run of two or more zero pieces compressed to "::". Nothing when the text is no IPv6 address.
std::optional<std::string> normalize_ipv6(std::string_view text);

// The host of an absolute URL as `parse_url` reads it (an IPv6 literal without its brackets); none
// when the text is not a URL or has no host.
std::optional<std::string> host_of_url(std::string_view url);

// Every byte outside `keep` as "%" and two upper-case hexadecimal digits. `keep` may hold "%": the URL
// Standard's encode sets leave it alone.
std::string percent_encode(std::string_view text, const lut_chars& keep);

// Every "%" followed by two hexadecimal digits decoded; any other "%" stays as it is. The result is raw
// bytes and may be ill-formed UTF-8.
std::string percent_decode(std::string_view text);

// Nothing when a "%" is not followed by two hexadecimal digits.
std::optional<std::string> percent_decode_strict(std::string_view text);

}  // namespace velmora

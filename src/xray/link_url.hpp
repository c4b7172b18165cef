#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace velmora::xray {

// A URL read by the WHATWG URL Standard, for the schemes the URL Standard calls not special (the
// share-link schemes). Every text member is kept as the standard serialises it (percent-encoded).
struct LinkUrl {
  std::string scheme;
  std::string username;
  std::string password;
  std::optional<std::string> host;  // an IPv6 host keeps its square brackets
  std::optional<std::uint16_t> port;
  bool opaque_path = false;
  std::string path;  // serialised: "/a/b", "" or the opaque path
  std::optional<std::string> query;
  std::optional<std::string> fragment;
};

// Nothing when the text is not a URL. For a special scheme (http, https, ws, wss, ftp, file) only the
// scheme is read: share links never use one.
std::optional<LinkUrl> parse_link_url(std::string_view input);

std::string serialize_link_url(const LinkUrl& url);

}  // namespace velmora::xray

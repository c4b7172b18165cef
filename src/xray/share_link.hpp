#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "util/app_error.hpp"
#include "util/result.hpp"

namespace velmora::xray {

struct RealitySecurity {
  std::string public_key;  // "pbk"
  std::string short_id;    // "sid": 0 to 16 hexadecimal digits
  std::string spider_x;    // "spx"
  bool operator==(const RealitySecurity&) const = default;
};

struct TlsSecurity {
  std::vector<std::string> alpn;
  bool operator==(const TlsSecurity&) const = default;
};

struct HysteriaSecurity {
  std::string pin_sha256;                    // exactly as written, commas and colons included
  std::optional<std::string> obfs_password;  // present exactly for Salamander obfuscation
  bool operator==(const HysteriaSecurity&) const = default;
};

using LinkSecurity = std::variant<RealitySecurity, TlsSecurity, HysteriaSecurity>;

struct TcpTransport {
  bool operator==(const TcpTransport&) const = default;
};

struct XhttpTransport {
  std::string path;  // begins with "/"
  std::string host;
  std::string mode;
  bool operator==(const XhttpTransport&) const = default;
};

struct HysteriaTransport {
  bool operator==(const HysteriaTransport&) const = default;
};

using LinkTransport = std::variant<TcpTransport, XhttpTransport, HysteriaTransport>;

// One parsed VLESS or Hysteria 2 share link. What parse_share_link returns always holds:
// Hysteria security goes with the Hysteria transport and only with it; TLS goes with XHTTP; a flow is
// present only with Reality over TCP and is never empty; a VLESS link has a fingerprint and a user of
// 36 characters, a Hysteria link an empty fingerprint and a non-empty user.
struct ShareLink {
  std::string user;  // VLESS user id, or the Hysteria authentication text
  std::string host;  // as the URL gives it; an IPv6 address without brackets
  std::string sni;
  std::string fingerprint;  // VLESS only
  std::optional<std::string> flow;
  std::optional<std::string> remark;
  LinkSecurity security;
  LinkTransport transport;
  std::uint16_t port = 0;

  ShareLink clone() const { return *this; }
  bool is_hysteria() const { return std::holds_alternative<HysteriaSecurity>(security); }
  bool is_tls() const { return std::holds_alternative<TlsSecurity>(security); }
  bool is_reality() const { return std::holds_alternative<RealitySecurity>(security); }
  bool operator==(const ShareLink&) const = default;
};

// Reads one share link (schemes "vless", "hy2", "hysteria2"). Pure; never fails other than with
// UnsupportedLink carrying the reason of the first check that failed.
Result<ShareLink> parse_share_link(std::string_view text);
// The links that parse, in their order; the others are left out.
std::vector<ShareLink> parse_share_links(const std::vector<std::string>& texts);

AppError share_link_error(std::string reason);

// The URL fragment, percent-decoded (ill-formed UTF-8 replaced), trimmed of Unicode white space;
// nothing when that leaves nothing.
std::optional<std::string> link_remark(const std::optional<std::string>& fragment);

// The "flow" value when present and non-empty.
std::optional<std::string> link_flow(const std::optional<std::string>& value);

// Splits at every ","; empty pieces are kept.
std::vector<std::string> split_comma_list(std::string_view value);

// Less-than of a stable sort that puts the links whose label (remark, else host) begins with
// `preferred` first, byte for byte.
bool link_preference_order(std::string_view preferred, const ShareLink& a, const ShareLink& b);

}  // namespace velmora::xray

/*
 * Turns one share-link text into a ShareLink. parse_share_link parses the URL and picks a reader
 * by scheme. parse_vless or parse_hysteria then check the user, host, port and query parameters in
 * a fixed order, and return the reason of the first check that fails through share_link_error.
 * Both readers get their query parameters through LinkParams, where a repeated name keeps its last
 * value and an empty value reads as absent. The other public functions wrap this:
 * parse_share_links keeps the links that parse, and link_preference_order ranks links by the
 * prefix of their label.
 */
#include "xray/share_link.hpp"

#include <map>

#include "util/text.hpp"
#include "util/unicode_text.hpp"
#include "util/url.hpp"
#include "xray/percent_coding.hpp"

namespace velmora::xray {
namespace {

// Query parameters by name; the last occurrence wins and an empty value counts as absent.
class LinkParams {
 public:
  explicit LinkParams(const std::optional<std::string>& query) {
    if (!query) return;
    // Later pairs overwrite earlier ones, so for "sni=a&sni=b" get("sni") yields "b".
    for (auto& [name, value] : parse_form_urlencoded(*query)) values_[name] = std::move(value);
  }
  std::optional<std::string> get(const std::string& name) const {
    const auto it = values_.find(name);
    // An empty value counts as missing, so "sid=" makes get_or fall back to its default.
    if (it == values_.end() || it->second.empty()) return std::nullopt;
    return it->second;
  }
  std::string get_or(const std::string& name, std::string fallback) const {
    return get(name).value_or(std::move(fallback));
  }

 private:
  std::map<std::string, std::string> values_;
};

// Brackets are stripped from each end on their own, so "[::1]" and "[::1" both become "::1".
std::string bare_host(std::string_view host) {
  while (!host.empty() && host.front() == '[') host.remove_prefix(1);
  while (!host.empty() && host.back() == ']') host.remove_suffix(1);
  return std::string(host);
}

// Takes exactly 36 characters, each a hex digit or "-", wherever the dashes fall.
bool is_uuid_text(std::string_view user) {
  if (user.size() != 36) return false;
  for (char c : user) {
    if (!is_ascii_hex_digit(c) && c != '-') return false;
  }
  return true;
}

// Colons are skipped and every other character must be a hex digit. A total of 64 digits is
// required, so both the bare 64-digit form and 32 colon-separated pairs pass.
bool is_pin_item(std::string_view item) {
  std::size_t digits = 0;
  for (char c : item) {
    if (c == ':') continue;
    if (!is_ascii_hex_digit(c)) return false;
    ++digits;
  }
  return digits == 64;
}

Result<ShareLink> parse_vless(const Url& url) {
  ShareLink link;
  if (!is_uuid_text(url.username)) return share_link_error("bad UUID");
  link.user = url.username;
  if (!url.host) return share_link_error("missing host");
  link.host = bare_host(*url.host);
  if (!url.port) return share_link_error("missing port");
  link.port = *url.port;
  const LinkParams params(url.query);
  const auto sni = params.get("sni");
  if (!sni) return share_link_error("missing sni");
  link.sni = *sni;

  const auto security = params.get("security");
  // A missing "security" compares unequal to both strings, so it ends in the error branch.
  if (security == "reality") {
    RealitySecurity reality;
    reality.short_id = params.get_or("sid", "");
    for (char c : reality.short_id) {
      if (!is_ascii_hex_digit(c)) return share_link_error("bad short id");
    }
    // An empty short id is accepted; only a non-hex character or more than 16 characters is
    // refused.
    if (reality.short_id.size() > 16) return share_link_error("bad short id");
    const auto pbk = params.get("pbk");
    if (!pbk) return share_link_error("missing pbk");
    reality.public_key = *pbk;
    reality.spider_x = params.get_or("spx", "");
    link.security = std::move(reality);
  } else if (security == "tls") {
    TlsSecurity tls;
    if (const auto alpn = params.get("alpn")) tls.alpn = split_comma_list(*alpn);
    link.security = std::move(tls);
  } else {
    return share_link_error("security must be reality or tls");
  }

  const auto type = params.get("type");
  // A missing type is not "xhttp", so TLS is refused before the "tcp" default below applies. As a
  // result, the tcp branch only ever sees Reality.
  if (link.is_tls() && type != "xhttp") return share_link_error("tls is only used with xhttp");
  const std::string transport = type.value_or("tcp");
  if (transport == "tcp") {
    // Flow is read only here, so it is present only with Reality over TCP.
    link.flow = link_flow(params.get("flow"));
    link.transport = TcpTransport{};
  } else if (transport == "xhttp") {
    XhttpTransport xhttp;
    xhttp.path = params.get_or("path", "/");
    // get_or never yields an empty path, because an empty value falls back to "/", so front()
    // always has a character.
    if (xhttp.path.front() != '/') return share_link_error("bad path");
    // The XHTTP host defaults to the SNI, which was already required above.
    xhttp.host = params.get_or("host", link.sni);
    xhttp.mode = params.get_or("mode", "auto");
    link.transport = std::move(xhttp);
  } else {
    return share_link_error("transport not implemented");
  }
  link.fingerprint = params.get_or("fp", "chrome");
  link.remark = link_remark(url.fragment);
  return link;
}

Result<ShareLink> parse_hysteria(const Url& url) {
  ShareLink link;
  link.user = utf8_lossy(percent_decode(url.username));
  if (!url.password.empty()) link.user += ":" + utf8_lossy(percent_decode(url.password));
  if (link.user.empty()) return share_link_error("missing password");
  if (!url.host) return share_link_error("missing host");
  link.host = bare_host(*url.host);
  if (!url.port) return share_link_error("missing port");
  link.port = *url.port;
  const LinkParams params(url.query);

  // Either name with any value other than "0" refuses the link; "insecure=0" is accepted.
  for (const char* name : {"insecure", "allowInsecure"}) {
    const auto value = params.get(name);
    if (value && *value != "0") return share_link_error("asks to skip the certificate check");
  }
  // "pcs" is preferred, and "pinSHA256" is read only when "pcs" is absent or empty.
  auto pin = params.get("pcs");
  if (!pin) pin = params.get("pinSHA256");
  if (!pin) return share_link_error("no certificate pin");
  // Each comma-separated piece must be a full pin, so "X," fails on its empty last piece.
  for (const auto& item : split_comma_list(*pin)) {
    if (!is_pin_item(item)) return share_link_error("bad certificate pin");
  }
  HysteriaSecurity security;
  security.pin_sha256 = *pin;
  if (const auto obfs = params.get("obfs")) {
    if (*obfs != "salamander") return share_link_error("unknown obfs");
    security.obfs_password = params.get("obfs-password");
    if (!security.obfs_password) return share_link_error("missing obfs password");
  }
  // Unlike VLESS, the SNI is optional here and defaults to the host without brackets.
  link.sni = params.get_or("sni", link.host);
  link.security = std::move(security);
  link.transport = HysteriaTransport{};
  link.remark = link_remark(url.fragment);
  return link;
}

}  // namespace

AppError share_link_error(std::string reason) { return AppError::unsupported_link(std::move(reason)); }

Result<ShareLink> parse_share_link(std::string_view text) {
  const auto url = parse_url(text);
  // A special scheme is never a share link, however it is written.
  if (!url) return share_link_error(is_special_scheme(url.error().scheme) ? "not a vless link" : "malformed URL");
  if (url->scheme == "vless") return parse_vless(*url);
  // Any other scheme, including a well-formed but unknown one, gets the same reason as a special
  // scheme.
  if (url->scheme == "hy2" || url->scheme == "hysteria2") return parse_hysteria(*url);
  return share_link_error("not a vless link");
}

std::optional<std::string> link_remark(const std::optional<std::string>& fragment) {
  if (!fragment) return std::nullopt;
  // For example, "%20My%20Server%20" decodes to " My Server " and is trimmed to "My Server".
  const std::string decoded = utf8_lossy(percent_decode(*fragment));
  const std::string_view trimmed = trim_unicode_space(decoded);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

std::optional<std::string> link_flow(const std::optional<std::string>& value) {
  if (!value || value->empty()) return std::nullopt;
  return value;
}

// "a,,b" gives {"a", "", "b"}, and an empty input gives one empty string, never an empty vector.
std::vector<std::string> split_comma_list(std::string_view value) {
  std::vector<std::string> items;
  std::size_t start = 0;
  while (true) {
    const std::size_t comma = value.find(',', start);
    if (comma == std::string_view::npos) {
      items.emplace_back(value.substr(start));
      return items;
    }
    items.emplace_back(value.substr(start, comma - start));
    start = comma + 1;
  }
}

std::vector<ShareLink> parse_share_links(const std::vector<std::string>& texts) {
  std::vector<ShareLink> links;
  for (const auto& text : texts) {
    // A failed link is dropped without its reason, and the order of the rest is kept.
    if (auto link = parse_share_link(text)) links.push_back(std::move(*link));
  }
  return links;
}

// a ranks before b only when a's label starts with `preferred` and b's does not. Two preferred
// labels, or two others, compare equal, so a stable sort keeps their order. An empty `preferred`
// matches every label and reorders nothing.
bool link_preference_order(std::string_view preferred, const ShareLink& a, const ShareLink& b) {
  const auto not_preferred = [&](const ShareLink& link) {
    const std::string& label = link.remark ? *link.remark : link.host;
    return !std::string_view(label).starts_with(preferred);
  };
  if (not_preferred(a)) return false;
  return not_preferred(b);
}

}  // namespace velmora::xray

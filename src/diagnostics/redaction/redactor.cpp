#include "diagnostics/redaction/redactor.hpp"

#include <string.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "diagnostics/redaction/home_path.hpp"
#include "diagnostics/redaction/patterns.hpp"
#include "diagnostics/redaction/rewrite.hpp"
#include "platform/known_folders.hpp"
#include "util/environment.hpp"
#include "util/text.hpp"
#include "util/unicode_text.hpp"
#include "util/url.hpp"

namespace velmora {
namespace {

using redaction::Span;

constexpr std::string_view kFileEndings[] = {".json", ".dat", ".exe", ".log", ".dll",
                                             ".rs",   ".go",  ".js",  ".ps1", ".sh"};
// A long access key: this prefix and the URL-safe base64 of its contents. Fewer characters than this
// cannot hold a token.
constexpr std::string_view kLongKeyPrefix = "vo1.";
constexpr std::size_t kLongKeyMinBody = 16;
// A shorter secret would hide every occurrence of a common word or letter in the text, leaving it
// unreadable while protecting nothing.
constexpr std::size_t kMinSecretBytes = 8;

bool is_uuid(std::string_view text) {
  const auto found = redaction::find_uuids(text);
  return found.size() == 1 && found.front() == Span{0, text.size()};
}

// Every occurrence of `needle` (not empty). The needle's first byte is found with memchr and each hit
// compared whole. Where the comparisons cost more than the text passed over (a text of near-copies of
// the needle), memmem's two-way search, linear, finds the rest: it is slower on ordinary text, and
// its pair hashing makes some texts slower still (a secret hashing like the pairs of "1.1.1.").
void each_occurrence(std::string_view text, std::string_view needle, redaction::SpanSink found) {
  constexpr std::size_t kSlack = 4096;
  std::size_t from = 0;
  std::size_t compared = 0;
  while (from + needle.size() <= text.size()) {
    const char* const rest = text.data() + from;
    const void* hit = nullptr;
    if (compared <= from + kSlack) {
      hit = std::memchr(rest, needle.front(), text.size() - needle.size() + 1 - from);
      if (hit == nullptr) return;
      compared += needle.size();
      if (std::memcmp(hit, needle.data(), needle.size()) != 0) {
        from = static_cast<std::size_t>(static_cast<const char*>(hit) - text.data()) + 1;
        continue;
      }
    } else {
      hit = ::memmem(rest, text.size() - from, needle.data(), needle.size());
      if (hit == nullptr) return;
    }
    const auto at = static_cast<std::size_t>(static_cast<const char*>(hit) - text.data());
    found({at, at + needle.size()});
    from = at + needle.size();
  }
}

bool is_base64url(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

void each_long_key(std::string_view text, redaction::SpanSink found) {
  std::size_t from = 0;
  while (true) {
    const std::size_t at = text.find(kLongKeyPrefix, from);
    if (at == std::string_view::npos) break;
    std::size_t end = at + kLongKeyPrefix.size();
    while (end < text.size() && is_base64url(text[end])) ++end;
    if (end - at - kLongKeyPrefix.size() >= kLongKeyMinBody) found({at, end});
    from = end;
  }
}

// One loop for what runs on every match of a text of addresses (the library's find and compare each
// cost a call, on texts with a match every few bytes).
bool has_letter_or_double_colon(std::string_view m) {
  for (std::size_t i = 0; i < m.size(); ++i) {
    if (((m[i] | 0x20) >= 'a' && (m[i] | 0x20) <= 'z') || (m[i] == ':' && i + 1 < m.size() && m[i + 1] == ':'))
      return true;
  }
  return false;
}

bool same_bytes(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (a[i] != b[i]) return false;
  return true;
}

std::string without_port(std::string_view authority) {
  if (authority.starts_with('[')) return std::string(authority.substr(1, authority.find(']') - 1));
  return std::string(authority.substr(0, authority.find(':')));
}

}  // namespace

std::vector<std::string> link_secrets(const std::optional<std::string>& key,
                                      const std::vector<xray::ShareLink>& links) {
  std::vector<std::string> secrets;
  if (key) secrets.push_back(*key);
  for (const auto& link : links) {
    if (const auto* hysteria = std::get_if<xray::HysteriaSecurity>(&link.security)) {
      secrets.push_back(link.user);
      if (hysteria->obfs_password) secrets.push_back(*hysteria->obfs_password);
    } else if (!is_uuid(link.user)) {
      secrets.push_back(link.user);
    }
  }
  return secrets;
}

Redactor redaction_allowlist(const Endpoints& endpoints, std::vector<std::string> sites,
                             std::vector<std::string> addresses, std::vector<std::string> secrets) {
  Redactor r;
  for (auto& site : sites) r.allowed_sites.push_back(ascii_lower(site));
  r.allowed_sites.push_back(ascii_lower(without_port(endpoints.site_host)));
  for (const auto* url : {&endpoints.connectivity_url, &endpoints.cdn_trace_url})
    if (auto host = host_of_url(*url)) r.allowed_sites.push_back(ascii_lower(*host));
  r.allowed_sites.push_back(platform::kAppIdentifier);

  r.allowed_addresses = std::move(addresses);
  r.allowed_addresses.push_back("127.0.0.1");
  r.allowed_addresses.push_back("0.0.0.0");
  const std::optional<std::string> resolver = host_of_url(endpoints.resolver_url);
  if (resolver) r.allowed_addresses.push_back(*resolver);
  // The first other IPv4 resolver of the list (the list is "a,b,..." of addresses).
  std::string_view servers = endpoints.dns_servers;
  while (!servers.empty()) {
    const std::string_view server = servers.substr(0, servers.find(','));
    servers.remove_prefix(std::min(servers.size(), server.size() + 1));
    if (server != resolver.value_or("") && !server.empty() && server.find(':') == std::string_view::npos) {
      r.allowed_addresses.emplace_back(server);
      break;
    }
  }

  for (auto& secret : secrets)
    if (secret.size() >= kMinSecretBytes) r.secrets.push_back(std::move(secret));
  return r;
}

std::optional<std::string> home_from_environment() {
  for (const char* name : {"USERPROFILE", "HOME"}) {
    auto value = environment_variable(name);
    if (!value || !is_valid_utf8(*value)) continue;
    std::string home = std::move(*value);
    if (home.size() < 4) return std::nullopt;
    return home;
  }
  return std::nullopt;
}

std::string Redactor::redact(std::string_view text) const {
  using redaction::PassShape;
  // The IPv6 markers can make the text twice as long (a match has two bytes or more) and the site
  // markers half as long again (four bytes or more); every other pass only shortens it.
  redaction::Rewrite out(text, text.size() * 3);
  const auto constant = [](std::string_view with) { return [with](std::string_view) { return with; }; };
  if (home) {
    const auto each = [this](std::string_view t, redaction::SpanSink found) { redaction::each_home(t, *home, found); };
    out.pass(PassShape{1, 1}, each, constant("~"));
  }
  for (const auto& secret : secrets) {
    const auto each = [&secret](std::string_view t, redaction::SpanSink found) { each_occurrence(t, secret, found); };
    out.pass(PassShape{std::max<std::size_t>(secret.size(), 1), 5}, each, constant("[key]"));
  }
  out.pass(PassShape{kLongKeyPrefix.size() + kLongKeyMinBody, 5}, each_long_key, constant("[key]"));
  out.pass(PassShape{36, 4}, redaction::each_uuid, constant("[id]"));
  out.pass(PassShape{2, 4}, redaction::each_ipv6_like,
           [](std::string_view m) -> std::string_view { return has_letter_or_double_colon(m) ? "[ip]" : m; });
  out.pass(PassShape{7, 4}, redaction::each_ipv4_like, [this](std::string_view m) -> std::string_view {
    const bool allowed = std::any_of(allowed_addresses.begin(), allowed_addresses.end(),
                                     [m](const std::string& address) { return same_bytes(address, m); });
    return allowed ? m : "[ip]";
  });
  out.pass(PassShape{4, 6}, redaction::each_host_name, [this](std::string_view m) -> std::string_view {
    const std::string lower = ascii_lower(m);
    const bool file = std::any_of(std::begin(kFileEndings), std::end(kFileEndings),
                                  [&](std::string_view ending) { return lower.ends_with(ending); });
    const bool allowed = std::find(allowed_sites.begin(), allowed_sites.end(), lower) != allowed_sites.end();
    return file || allowed ? m : "[site]";
  });
  return std::move(out).result();
}

}  // namespace velmora

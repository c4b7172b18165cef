/*
 * Downloads the signed configuration file and its signature from the site host, one after the
 * other, and checks them. The signature is verified with the configuration key before the body is
 * parsed at all; only then are the members read and the panel address and notice checked.
 * read_remote_config sends each JSON member through the kMembers table, whose order also gives the
 * positions in the array form. Errors are plain strings, most of them prefixed with the stage that
 * failed.
 */
#include "account/remote_config.hpp"

#include <sodium.h>

#include "net/http_url.hpp"
#include "settings/prefs_json.hpp"
#include "util/minisign.hpp"
#include "util/strict_json.hpp"
#include "util/text.hpp"
#include "util/unicode_text.hpp"
#include "util/url.hpp"
#include "xray/ip_text.hpp"

namespace velmora::account {
namespace {

using Error = std::string;

// IPv4 text is kept as given, and IPv6 text goes through normalize_ipv6. Anything else is none,
// which read_panel_ip turns into an error.
std::optional<std::string> standard_ip_text(const std::string& text) {
  if (xray::is_ipv4_text(text)) return text;
  if (xray::is_ipv6_text(text)) return normalize_ipv6(text);
  return std::nullopt;
}

// Reads one member into the record; the error names the member.
using MemberReader = std::optional<Error> (*)(const json& value, RemoteConfig& config);

// Any string is accepted here; its scheme and host are checked in check_signed_config.
std::optional<Error> read_panel(const json& v, RemoteConfig& c) {
  if (!v.is_string()) return Error("panel: expected a string");
  c.panel = v.get<std::string>();
  return std::nullopt;
}

// Negative, fractional and string numbers all fail this test.
std::optional<Error> read_issued(const json& v, RemoteConfig& c) {
  if (!v.is_number_unsigned()) return Error("issued: expected a non-negative integer");
  c.issued = v.get<std::uint64_t>();
  return std::nullopt;
}

// null leaves panel_ip unset, just as a missing key does.
std::optional<Error> read_panel_ip(const json& v, RemoteConfig& c) {
  if (v.is_null()) return std::nullopt;
  auto ip = v.is_string() ? standard_ip_text(v.get<std::string>()) : std::nullopt;
  if (!ip) return Error("panel_ip: expected an IP address or null");
  c.panel_ip = std::move(*ip);
  return std::nullopt;
}

std::optional<Error> read_probe_key(const json& v, RemoteConfig& c) {
  if (v.is_null()) return std::nullopt;
  if (!v.is_string()) return Error("probe_key: expected a string or null");
  c.probe_key = v.get<std::string>();
  return std::nullopt;
}

// notice_from_json's error text is passed up unchanged; the limits are checked later, by
// validate_notice.
std::optional<Error> read_notice(const json& v, RemoteConfig& c) {
  if (v.is_null()) return std::nullopt;
  auto notice = notice_from_json(v);
  if (!notice) return notice.error();
  c.notice = std::move(*notice);
  return std::nullopt;
}

struct Member {
  std::string_view key;
  MemberReader read;
};
// The order matters: seen[0] and seen[1] are panel and issued, and array element i is read by
// kMembers[i].
constexpr Member kMembers[] = {{"panel", read_panel},
                               {"issued", read_issued},
                               {"panel_ip", read_panel_ip},
                               {"probe_key", read_probe_key},
                               {"notice", read_notice}};

}  // namespace

std::string config_address(std::string_view site_host) {
  return "https://" + std::string(site_host) + "/app-config.json";
}

std::string signature_address(std::string_view config_address) { return std::string(config_address) + ".sig"; }

Result<RemoteConfig, std::string> read_remote_config(std::string_view body) {
  auto doc = parse_strict_json(body);
  if (!doc) return doc.error();
  RemoteConfig config;
  bool seen[std::size(kMembers)] = {};
  if (doc->is_object()) {
    // A key that matches no entry is skipped.
    for (const auto& [key, value] : doc->items()) {
      for (std::size_t i = 0; i < std::size(kMembers); ++i) {
        if (kMembers[i].key != key) continue;
        if (auto err = kMembers[i].read(value, config)) return *err;
        seen[i] = true;
      }
    }
  } else if (doc->is_array()) {
    if (doc->size() > std::size(kMembers)) return Error("too many elements");
    for (std::size_t i = 0; i < doc->size(); ++i) {
      if (auto err = kMembers[i].read((*doc)[i], config)) return *err;
      seen[i] = true;
    }
  } else {
    return Error("expected an object or an array");
  }
  // Only panel and issued are required; the other three may be missing.
  if (!seen[0]) return Error("missing panel");
  if (!seen[1]) return Error("missing issued");
  return config;
}

Result<void, std::string> validate_notice(const Notice& notice) {
  // The id is limited in bytes through size(), while text is counted in UTF-8 characters.
  if (notice.id.empty() || notice.id.size() > kNoticeIdLimit) return Error("notice id must be 1-64 characters");
  auto en = notice.text.find("en");
  // English text made only of white space fails; every language's text, not just English, is held
  // to the length limit.
  if (en == notice.text.end() || trim_unicode_space(en->second).empty()) return Error("notice needs English text");
  for (const auto& [language, text] : notice.text)
    if (utf8_length(text) > kNoticeTextLimit)
      return "notice text is limited to " + std::to_string(kNoticeTextLimit) + " characters";
  return {};
}

Result<RemoteConfig, std::string> check_signed_config(std::string_view body, std::string_view signature_file,
                                                      std::string_view key_base64, std::string_view other_key_base64) {
  // The signature file is first made well-formed UTF-8, with ill-formed bytes replaced, before
  // base64 decoding.
  const std::string signature_text = utf8_lossy(signature_file);

  auto key_text = decode_base64_text(key_base64);
  if (!key_text) return key_text.error();
  auto key = minisign::read_public_key(*key_text);
  if (!key) return "public key: " + key.error();
  // If the other key does not decode or parse, the comparison is skipped and is not an error.
  if (auto other_text = decode_base64_text(other_key_base64)) {
    auto other = minisign::read_public_key(*other_text);
    // The parsed key fields are compared, not the base64 texts.
    if (other && other->key == key->key) return Error("public key: the configuration key is the update key");
  }

  auto sig_text = decode_base64_text(signature_text);
  if (!sig_text) return sig_text.error();
  auto signature = minisign::read_signature(*sig_text);
  if (!signature) return "signature: " + signature.error();
  // Verification comes before read_remote_config, so unsigned content never reaches the JSON
  // reader. Legacy-format signatures are refused.
  if (!minisign::verify(*key, *signature, body, minisign::Legacy::Refused)) return Error("signature doesn't match");

  auto config = read_remote_config(body);
  if (!config) return "config: " + config.error();
  auto panel = net::parse_http_url(config->panel);
  if (!panel) {
    // An address of another scheme (ftp://…) is still an address: what is wrong with it is the scheme.
    if (auto url = parse_url(config->panel); url && url->scheme != "https") return Error("panel address must be https");
    return "panel address: " + panel.error();
  }
  if (!panel->https || panel->host.empty()) return Error("panel address must be https");
  if (config->notice) {
    if (auto valid = validate_notice(*config->notice); !valid) return valid.error();
  }
  return std::move(*config);
}

boost::asio::awaitable<Result<std::string, std::string>> fetch_config_file(const net::HttpClient& client,
                                                                           std::string address) {
  net::HttpRequest request;
  request.url = std::move(address);
  // Both files share this 16384-byte limit.
  request.max_body = kRemoteConfigLimit;
  auto reply = co_await client.send(std::move(request));
  const auto refused = [](unsigned status) { return status < 200 || status > 299; };
  if (!reply) {
    const net::HttpError& e = reply.error();
    // A refusing status is checked before BodyTooLarge, so an oversized error reply reads as "HTTP
    // <status>".
    if (e.status != 0 && refused(e.status)) co_return fail("HTTP " + std::to_string(e.status));
    if (e.kind == net::HttpErrorKind::BodyTooLarge) co_return fail(Error("config too large"));
    co_return fail(e.message);
  }
  if (refused(reply->status)) co_return fail("HTTP " + std::to_string(reply->status));
  co_return std::move(reply->body);
}

boost::asio::awaitable<Result<RemoteConfig, std::string>> fetch_remote_config(const net::HttpClient& client,
                                                                              std::string site_host,
                                                                              std::string key_base64,
                                                                              std::string other_key_base64) {
  const std::string address = config_address(site_host);
  auto body = co_await fetch_config_file(client, address);
  if (!body) co_return body.error();
  // The signature is fetched only after the body succeeds, from the same address with ".sig"
  // appended.
  auto signature = co_await fetch_config_file(client, signature_address(address));
  if (!signature) co_return signature.error();
  co_return check_signed_config(*body, *signature, key_base64, other_key_base64);
}

}  // namespace velmora::account

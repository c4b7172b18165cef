/*
 * Each check runs one reader on arbitrary bytes. It then either requires the expected kind of
 * refusal, or writes the accepted value back and requires the reader to return it unchanged. The
 * checks are independent; the only state kept between calls is the pair of static fixed keys used
 * to sign configurations.
 */
#pragma once
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "account/access_key.hpp"
#include "account/account_record.hpp"
#include "account/credential_storage.hpp"
#include "account/panel_endpoint.hpp"
#include "account/remote_config.hpp"
#include "account/saved_file.hpp"
#include "account/subscription_links.hpp"
#include "fuzz/fixed_key.hpp"
#include "net/http_url.hpp"
#include "settings/prefs_json.hpp"
#include "util/unicode_text.hpp"
#include "xray/share_link.hpp"

// What must hold for any input of the access-key decoder, the panel reply parsers and the readers of
// the credential files. Shared by the fuzz targets and the unit test that replays their corpora, so a
// broken promise aborts in both.
namespace velmora::account::fuzz {

// Aborts instead of throwing, so a broken rule ends both a fuzz run and the corpus replay, with
// the rule's text on stderr.
inline void require(bool condition, const char* what) {
  if (!condition) {
    std::fprintf(stderr, "broken promise: %s\n", what);
    std::abort();
  }
}

inline void check_access_key(std::string_view text) {
  const auto decoded = decode_access_key(text);
  if (!decoded) {
    // Any refusal other than InvalidToken counts as an unplanned failure of the decoder.
    require(decoded.error() == AppError::invalid_token(), "every refusal is InvalidToken");
    return;
  }
  const Bundle& bundle = *decoded;
  require(is_valid_token(bundle.k), "the token passes the token rule");
  require(trim_unicode_space(bundle.k) == bundle.k, "the token is trimmed");
  require(panel_endpoint("https://panel.example/", bundle.k, "links").ok(), "the token makes a panel address");
  const bool long_key = trim_unicode_space(text).starts_with(long_key_prefix);
  if (!long_key) {
    // A short key carries no links and its token is the trimmed input; e.g. "  abc " when accepted
    // must give token "abc" and no links.
    require(bundle.l.empty() && bundle.k == trim_unicode_space(text), "a short key is its trimmed text");
    return;
  }
  require(!bundle.l.empty(), "a long key keeps at least one link");
  for (const auto& link : bundle.l) require(xray::parse_share_link(link).ok(), "every kept link parses");
  const auto again = decode_access_key(encode_access_key(bundle.k, bundle.l));
  require(again.ok() && *again == bundle, "a decoded key encodes back to itself");
}

inline void check_panel_links(std::string_view body) {
  const auto links = parse_subscription_links(body);
  if (!links) {
    require(links.error() == AppError::no_vless_link(), "no link is NoVlessLink");
    return;
  }
  require(!links->empty(), "links are never an empty success");
  for (const auto& link : *links) {
    require(link.starts_with("vless://") || link.starts_with("hysteria2://") || link.starts_with("hy2://"),
            "a kept line has a known scheme");
    require(link.find('\n') == std::string::npos, "a link is one line");
    require(trim_unicode_space(link) == link, "a link is trimmed");
    // Equality with the lossy copy serves as the UTF-8 test: a replaced byte would make the two
    // differ.
    require(utf8_lossy(link) == link, "a link is valid UTF-8");
  }
}

inline void check_panel_account(std::string_view body) {
  const auto account = Account::read(body);
  if (!account) return;
  const std::string text = account->serialize().dump();
  const auto again = Account::read(text);
  require(again.has_value(), "a serialised account reads back");
  require(again->serialize().dump() == text, "an account survives a round trip");
}

// The same bytes as credentials.json and as the links entry of the credential store.
inline void check_credential_files(std::string_view text) {
  const Saved saved = parse_saved(text);
  require(parse_saved(serialize_saved(saved)) == saved, "saved credentials read back the same");

  const auto links = parse_links_json(text);
  if (!links) return;
  require(parse_links_json(links_json(*links)) == links, "stored links read back the same");
  const auto kept = links_for_store(*links);
  // The stored list must be a leading part of the input: links may be dropped from the end, never
  // reordered or skipped.
  require(kept.size() <= links->size() && std::equal(kept.begin(), kept.end(), links->begin()),
          "the store keeps leading links");
  // One link is kept even when its JSON exceeds max_stored_links_json; two or more must fit.
  require(kept.size() <= 1 || links_json(kept).size() <= max_stored_links_json, "the kept links fit the store");
  // When links were dropped, adding back the next one must overflow; e.g. with A, B, C and only A,
  // B kept, the JSON of A, B, C must exceed the limit.
  if (kept.size() < links->size()) {
    auto one_more = kept;
    one_more.push_back((*links)[kept.size()]);
    require(links_json(one_more).size() > max_stored_links_json, "the store keeps as many links as fit");
  }
}

// The configuration file alone, and the pair of configuration and signature: the input is the body,
// then after a NUL byte the signature file; without one the body is signed here with the fixed key.
inline void check_remote_config(std::string_view input) {
  // Two keys from distinct seeds play the configuration key and the update key; static, so each is
  // built once per process.
  static const velmora::fuzz::FixedKey config_key(7), update_key(9);
  const auto [body, given_signature] = velmora::fuzz::cut_at_nul(input);
  const auto config = read_remote_config(body);
  if (config) {
    // The configuration is rebuilt as JSON by hand, with null for each absent optional field, so
    // the reader is checked against a writer it does not share.
    nlohmann::json again = {{"panel", config->panel}, {"issued", config->issued}};
    again["panel_ip"] = config->panel_ip ? nlohmann::json(*config->panel_ip) : nlohmann::json();
    again["probe_key"] = config->probe_key ? nlohmann::json(*config->probe_key) : nlohmann::json();
    again["notice"] = config->notice ? nlohmann::json(notice_to_json(*config->notice)) : nlohmann::json();
    const auto read_again = read_remote_config(again.dump());
    require(read_again.ok() && *read_again == *config, "a configuration reads back the same");
  } else {
    require(!config.error().empty(), "a refused configuration says why");
  }

  const std::string key = config_key.key_base64();
  const std::string signature_file =
      given_signature ? std::string(*given_signature)
                      : velmora::fuzz::base64_of(velmora::fuzz::signature_text(config_key.sign(body, "timestamp:1")));
  // Using one key for both roles must be refused with this exact message, whatever the body and
  // signature.
  const auto same_key = check_signed_config(body, signature_file, key, key);
  require(!same_key && same_key.error() == "public key: the configuration key is the update key",
          "the update key is never the configuration key");

  const auto checked = check_signed_config(body, signature_file, key, update_key.key_base64());
  if (given_signature) {
    // A fuzzed signature seldom verifies, so only acceptance is constrained: the body must then
    // read on its own and give that same configuration.
    require(!checked || (config && *checked == *config), "an accepted pair is the body's configuration");
    return;
  }
  // With a signature made here, acceptance must match validity: the panel URL parses, is https
  // with a host, and any notice validates.
  bool valid = false;
  if (config) {
    const auto panel = net::parse_http_url(config->panel);
    valid = panel && panel->https && !panel->host.empty() && (!config->notice || validate_notice(*config->notice).ok());
  }
  require(checked.ok() == valid, "a signed body is accepted exactly when its content is valid");
  if (checked) require(*checked == *config, "a signed body gives its configuration");
  // A bad body under a good signature is refused with the reader's own reason behind "config: ".
  if (!config) require(checked.error() == "config: " + config.error(), "a bad body is refused for its content");
}

}  // namespace velmora::account::fuzz

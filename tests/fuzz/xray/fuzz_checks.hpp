/*
 * Defines the fuzz checks for the share-link and split-list parsers. check_share_link requires
 * every refusal to be UnsupportedLink. For an accepted link, its security, transport, flow,
 * fingerprint and user must agree by family, and the link is then driven through labelling and the
 * main and race config builds, whose dumps must not throw. check_split_list cuts the input into
 * lines and checks each normalised domain and application name. It then feeds every line as both a
 * site and an app to split_rules, and checks the resulting IP rules and the tun config built from
 * them.
 */
#pragma once
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "util/unicode_text.hpp"
#include "xray/main_config.hpp"
#include "xray/race_config.hpp"
#include "xray/route_kind.hpp"
#include "xray/split_rules.hpp"
#include "xray/tun_config.hpp"

// What must hold for any input of the link and split-list parsers. Shared by the fuzz targets and
// the unit test that replays their corpora, so a broken promise aborts in both.
namespace velmora::xray::fuzz {

// Prints the broken promise and aborts, so the fuzzer keeps the input and the replaying test fails
// in the same way.
inline void require(bool condition, const char* what) {
  if (!condition) {
    std::fprintf(stderr, "broken promise: %s\n", what);
    std::abort();
  }
}

inline void check_share_link(std::string_view text) {
  const auto parsed = parse_share_link(text);
  if (!parsed) {
    require(parsed.error().kind() == ErrorKind::UnsupportedLink, "refusals are UnsupportedLink");
    return;
  }
  const ShareLink& link = *parsed;
  const bool hysteria_transport = std::holds_alternative<HysteriaTransport>(link.transport);
  // The Hysteria flag and the Hysteria transport come together: either both or neither.
  require(link.is_hysteria() == hysteria_transport, "Hysteria security exactly with the Hysteria transport");
  require(!link.is_tls() || std::holds_alternative<XhttpTransport>(link.transport), "TLS only with XHTTP");
  require(!link.flow || (link.is_reality() && std::holds_alternative<TcpTransport>(link.transport)),
          "flow only with Reality over TCP");
  require(!link.flow || !link.flow->empty(), "flow never empty");
  // Hysteria links carry no fingerprint and a user of any non-empty length; every other link needs
  // a fingerprint and a 36-character user.
  require(link.is_hysteria() ? link.fingerprint.empty() : !link.fingerprint.empty(), "fingerprint by family");
  require(link.is_hysteria() ? !link.user.empty() : link.user.size() == 36, "user by family");
  require(!link.remark || !link.remark->empty(), "remark never empty");
  if (const auto* x = std::get_if<XhttpTransport>(&link.transport)) require(x->path.starts_with("/"), "xhttp path");

  // These calls are made for effect only and their results are dropped, so a crash or an exception
  // inside them is what they test.
  const std::vector<ShareLink> links = {link};
  route_label(link);
  route_kind_label(link);
  route_summary(links, PairKind::Single);
  const auto built = build_main_config(links, PairKind::Single, true, Prefs{}, BuildContext{true, true, {}});
  require(built.ok(), "one link always builds");
  // Every text of a link is valid UTF-8 by now, so the strict serialiser must not throw.
  built->config.dump();
  // The race config gets the link marked true and a one-element list; the only check is that
  // building and dumping it does not throw.
  build_race_config({{link, true}}, {1}).dump();
}

inline void check_split_list(std::string_view text) {
  Split split;
  // The mode comes from the low bit of the first byte, with Include for an empty input, so the
  // fuzzer reaches both modes.
  split.mode = text.empty() || (static_cast<unsigned char>(text[0]) & 1) ? SplitMode::Include : SplitMode::Exclude;
  std::size_t start = 0;
  // Uses <= so that a trailing newline, or an empty input, still yields one final empty entry; for
  // example "a\n" gives the entries "a" and "".
  while (start <= text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    const std::string entry(text.substr(start, end - start));
    const SiteEntry site = normalize_site(entry);
    if (const auto* domain = std::get_if<site::Domain>(&site)) {
      require(!domain->name.empty() && domain->name.size() <= 253, "domain length");
      // Only ASCII upper case is looked for; the other bytes of the name are not checked here.
      for (char c : domain->name) require(!(c >= 'A' && c <= 'Z'), "domain in lower case");
    }
    if (const auto name = app_file_name(entry)) {
      require(!name->empty() && name->size() <= 100 && is_valid_utf8(*name), "application name");
    }
    // Every line, valid or not, goes into both lists, so split_rules sees the raw entries rather
    // than the cleaned ones.
    split.sites.push_back(entry);
    split.apps.push_back(entry);
    start = end + 1;
  }
  const auto rules = split_rules(split);
  for (const auto& rule : rules) {
    // Only rules that have an ip list are looked at, and a + anywhere in one of their strings
    // fails the check.
    if (!rule.contains("ip")) continue;
    for (const auto& ip : rule["ip"]) {
      require(ip.get_ref<const std::string&>().find('+') == std::string::npos, "no signed prefix in a rule");
    }
  }
  // The tun config is built from the rules and dumped; only that this does not throw is tested.
  build_tun_config(1080, rules, "192.0.2.53").dump();
}

}  // namespace velmora::xray::fuzz

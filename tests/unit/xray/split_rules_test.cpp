/*
 * Table tests for the split-tunnel helpers: normalize_site reduces a typed site entry to a domain,
 * an IP or prefix, or invalid; app_file_name reduces a path to a checked file name; split_rules
 * turns a Split of mode, site list and app list into routing rule JSON. Each test fills a const
 * array of cases and checks every row with EXPECT_EQ, streaming the input so a failing row names
 * itself. The expected values fix trimming, scheme stripping, case folding, length limits and the
 * order of the emitted rules.
 */
#include <gtest/gtest.h>

#include "xray/split_rules.hpp"

namespace velmora::xray {
namespace {

// Shorthands that wrap a text in the SiteEntry alternative a row expects, so a row checks both the
// alternative and its text.
SiteEntry domain(std::string name) { return site::Domain{std::move(name)}; }
SiteEntry ip(std::string text) { return site::Ip{std::move(text)}; }
const SiteEntry invalid = site::Invalid{};

TEST(SplitRules, NormalizeSite) {
  // label63 is the longest accepted label, and 64 characters fail. name253 is 63+1+63+1+63+1+61 =
  // 253 characters, the longest accepted name, and one more byte makes it invalid.
  const std::string label63(63, 'a');
  const std::string name253 = label63 + "." + label63 + "." + label63 + "." + std::string(61, 'b');
  struct Case {
    std::string entry;
    SiteEntry expected;
  };
  const Case cases[] = {
      {"example.com", domain("example.com")},
      {"  HTTPS://Mail.Example.COM/inbox?x=1  ", domain("mail.example.com")},
      {"http://example.com", domain("example.com")},
      {"https://http://example.com", domain("example.com")},
      {"http://https://example.com", invalid},
      {"\xE2\x80\x83"
       "example.org\xE3\x80\x80",
       domain("example.org")},
      {"*.example.com.", domain("example.com")},
      {"*.*.example.com", invalid},
      {"example.com...", domain("example.com")},
      {"example.com:8443", domain("example.com")},
      {"example.com:", domain("example.com")},
      {"example.com:80x", invalid},
      {"a-b.example.com", domain("a-b.example.com")},
      {"-ab.example.com", invalid},
      {"ab-.example.com", invalid},
      {"a..example.com", invalid},
      {"localhost", invalid},
      {"", invalid},
      {"   ", invalid},
      {"under_score.example.com", invalid},
      {"\xD0\xBF\xD1\x80\xD0\xB8\xD0\xBC\xD0\xB5\xD1\x80.\xD1\x80\xD1\x84", invalid},
      {"xn--e1afmkfd.xn--p1ai", domain("xn--e1afmkfd.xn--p1ai")},
      {label63 + ".com", domain(label63 + ".com")},
      {label63 + "a.com", invalid},
      {name253, domain(name253)},
      {name253 + "b", invalid},
      {"1.2.3.4", ip("1.2.3.4")},
      {"10.0.0.0/24", ip("10.0.0.0/24")},
      {"10.0.0.0/024", ip("10.0.0.0/024")},
      {"10.0.0.0/+8", ip("10.0.0.0/+8")},
      {"10.0.0.0/32", ip("10.0.0.0/32")},
      {"10.0.0.0/33", invalid},
      {"10.0.0.0/", invalid},
      {"10.0.0.0/+", invalid},
      {"10.0.0.0/-8", invalid},
      {"10.0.0.0/8/x", invalid},
      {"https://10.0.0.0/8", ip("10.0.0.0/8")},
      {"01.2.3.4", domain("01.2.3.4")},
      {"1.2.3.4:80", domain("1.2.3.4")},
      {"2001:DB8::1", ip("2001:db8::1")},
      {"2001:db8::/128", ip("2001:db8::/128")},
      {"2001:db8::/129", invalid},
      {"::ffff:1.2.3.4", ip("::ffff:1.2.3.4")},
      {"[::1]", invalid},
      {"[::1]:443", invalid},
      {"fe80::1%eth0", invalid},
  };
  for (const auto& c : cases) EXPECT_EQ(normalize_site(c.entry), c.expected) << c.entry;
}

TEST(SplitRules, AppFileName) {
  // 96 + 4 = 100 bytes is the longest name kept; one more character gives 101 and nullopt.
  const std::string name100 = std::string(96, 'a') + ".exe";
  struct Case {
    std::string entry;
    std::optional<std::string> expected;
  };
  // The last path component is kept with its case, trimmed at both ends even after the separator,
  // with inner spaces kept. A trailing separator, a wildcard, a colon, a byte that is not valid
  // UTF-8 or a control character gives nullopt.
  const Case cases[] = {
      {"chrome.exe", "chrome.exe"},
      {"  C:\\Program Files\\Mozilla Firefox\\Firefox.EXE  ", "Firefox.EXE"},
      {"/usr/bin/telegram-desktop", "telegram-desktop"},
      {"C:\\Tools\\ Spaced Name .exe ", "Spaced Name .exe"},
      {"My App (x86) v1.2+.exe", "My App (x86) v1.2+.exe"},
      {"\xD0\x9F\xD1\x80\xD0\xBE\xD0\xB3\xD1\x80\xD0\xB0\xD0\xBC\xD0\xBC\xD0\xB0.exe",
       "\xD0\x9F\xD1\x80\xD0\xBE\xD0\xB3\xD1\x80\xD0\xB0\xD0\xBC\xD0\xBC\xD0\xB0.exe"},
      {"\xE5\xBE\xAE\xE4\xBF\xA1\xD9\xA3.exe", "\xE5\xBE\xAE\xE4\xBF\xA1\xD9\xA3.exe"},
      {".exe", ".exe"},
      {name100, name100},
      {"a" + name100, std::nullopt},
      {"C:\\Apps\\", std::nullopt},
      {"", std::nullopt},
      {"   ", std::nullopt},
      {"app*.exe", std::nullopt},
      {"app:1.exe", std::nullopt},
      {"app\xFF.exe", std::nullopt},
      {"tab\tname.exe", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(app_file_name(c.entry), c.expected) << c.entry;
}

// Exclude emits a domain rule, then an ip rule, then a process rule, all to direct, and drops
// invalid entries. Domain duplicates stay: both example.com spellings give an entry. Include sends
// its entries to proxy and appends a tcp,udp catch-all to direct. An Include whose lists are all
// invalid gives no rules.
TEST(SplitRules, RulesByMode) {
  struct Case {
    const char* name;
    Split split;
    json expected;
  };
  // Only ".exe" or ".EXE" is cut from the stem, so "Tool.Exe" stays whole. Process spellings are
  // deduplicated: "game.exe" adds nothing after "Game.exe", "lower" is written once, and ".exe"
  // gives a single "".
  const Case cases[] = {
      {"off with filled lists", {SplitMode::Off, {"example.com"}, {"app.exe"}}, json::array()},
      {"exclude: domain, ip, process in that order",
       {SplitMode::Exclude,
        {"10.0.0.0/24", "HTTPS://Example.com/x", "bad_entry", "example.com"},
        {"C:\\X\\Tele Gram.exe"}},
       json::parse(R"([
         {"domain": ["domain:example.com", "domain:example.com"], "outboundTag": "direct"},
         {"ip": ["10.0.0.0/24"], "outboundTag": "direct"},
         {"process": ["Tele Gram", "tele gram"], "outboundTag": "direct"}])")},
      {"include with only invalid entries", {SplitMode::Include, {"localhost", "10.0.0.0/99"}, {"*"}}, json::array()},
      {"include with one application", {SplitMode::Include, {}, {"steam.exe"}}, json::parse(R"([
         {"process": ["steam"], "outboundTag": "proxy"},
         {"network": "tcp,udp", "outboundTag": "direct"}])")},
      {"signed prefix kept in the list, written without the sign",
       {SplitMode::Exclude, {"10.0.0.0/+8", "fd00::/+008"}, {}},
       json::parse(R"([{"ip": ["10.0.0.0/8", "fd00::/008"], "outboundTag": "direct"}])")},
      {"process spellings: the stem as typed, then the stem in lower case",
       {SplitMode::Exclude,
        {},
        {"App.EXE", "Tool.Exe", "Game.exe", "game.exe", "NoSuffix", "lower", ".exe",
         "\xC3\x89"
         "DIT.exe",
         "Telegram.Exe", "x.ExE"}},
       json::parse(R"([{"process": ["App", "app", "Tool.Exe", "tool.exe", "Game", "game", "NoSuffix", "nosuffix",
                                    "lower", "", "\u00c9DIT", "\u00e9dit", "Telegram.Exe", "telegram.exe", "x.ExE",
                                    "x.exe"], "outboundTag": "direct"}])")},
      // A capital sigma at the end of the stem lowers to the final form; lowering the whole name would
      // see the ".exe" after it and give the medial form.
      {"process spellings: final sigma of the stem",
       {SplitMode::Exclude, {}, {"\xCE\x9F\xCE\x94\xCE\x9F\xCE\xA3.exe", "\xCE\xA3\xCE\x91\xCE\xA3.EXE"}},
       json::parse(R"([{"process": ["\u039f\u0394\u039f\u03a3", "\u03bf\u03b4\u03bf\u03c2",
                                    "\u03a3\u0391\u03a3", "\u03c3\u03b1\u03c2"], "outboundTag": "direct"}])")},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(json(split_rules(c.split)), c.expected) << c.name;
  }
}

}  // namespace
}  // namespace velmora::xray

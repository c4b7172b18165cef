#include <gtest/gtest.h>

#include <variant>

#include "util/url.hpp"

namespace velmora {
namespace {

TEST(UrlScheme, ReadsTheSchemeBeforeTheFirstColon) {
  const std::pair<std::string_view, std::optional<std::string>> cases[] = {
      {"HTTPS://panel.example/x", "https"},
      {"vless://id@host:443", "vless"},
      {"a+b-c.d:rest", "a+b-c.d"},
      {"mailto:x", "mailto"},
      {"x:", "x"},
      {":no-scheme", std::nullopt},
      {"1http://x", std::nullopt},
      {"ht tp://x", std::nullopt},
      {"h_t://x", std::nullopt},
      {"\xC3\xA9://x", std::nullopt},
      {"no colon at all", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [url, scheme] : cases) EXPECT_EQ(url_scheme(url), scheme) << url;
}

// Expected values are those of a WHATWG-conforming URL implementation (a browser's URL object).
TEST(ParseUrl, ReadsShareLinkSchemesLikeTheUrlStandard) {
  struct Case {
    std::string input;
    std::string href;  // empty: the text is not a URL
    std::string host, user, password, port;
  };
  const Case cases[] = {
      {"vless://u@ex%41mple.com:443", "vless://u@ex%41mple.com:443", "ex%41mple.com", "u", "", "443"},
      {"vless://u@[2001:DB8:0:0::1]:443", "vless://u@[2001:db8::1]:443", "[2001:db8::1]", "u", "", "443"},
      {"vless://u@[::ffff:1.2.3.4]:1", "vless://u@[::ffff:102:304]:1", "[::ffff:102:304]", "u", "", "1"},
      {"vless://a@b@host:1", "vless://a%40b@host:1", "host", "a%40b", "", "1"},
      {"vless://a:x@b:y@host:1", "vless://a:x%40b%3Ay@host:1", "host", "a", "x%40b%3Ay", "1"},
      {"vless://user name@h:1", "vless://user%20name@h:1", "h", "user%20name", "", "1"},
      {"vless://a^b`@h:1/^{}", "vless://a%5Eb%60@h:1/^%7B%7D", "h", "a%5Eb%60", "", "1"},
      {"vless:///x", "vless:///x", "", "", "", ""},
      {"vless://u@h:", "vless://u@h", "h", "u", "", ""},
      {"vless://u@h:0443", "vless://u@h:443", "h", "u", "", "443"},
      {"  vless://u@h:1/\tpa\nth?q=1#f ", "vless://u@h:1/path?q=1#f", "h", "u", "", "1"},
      {"hy2://us%40er:p%3Ass@h:1", "hy2://us%40er:p%3Ass@h:1", "h", "us%40er", "p%3Ass", "1"},
      {"hy2://user:@h:1", "hy2://user@h:1", "h", "user", "", "1"},
      {"hy2://@h:1", "hy2://h:1", "h", "", "", "1"},
      {"vless://u@\xD0\xBF\xD1\x80.\xD1\x80\xD1\x84:1", "vless://u@%D0%BF%D1%80.%D1%80%D1%84:1",
       "%D0%BF%D1%80.%D1%80%D1%84", "u", "", "1"},
      {"vless://u@h:1/a/../b/./c?x=a b#r e`", "vless://u@h:1/b/c?x=a%20b#r%20e%60", "h", "u", "", "1"},
      {"vless://u@h:1/%2e%2E/x/..", "vless://u@h:1/", "h", "u", "", "1"},
      {"vless://u@h\x01:1", "vless://u@h%01:1", "h%01", "u", "", "1"},
      {"vless://u@h:1#", "vless://u@h:1#", "h", "u", "", "1"},
      {"vless://u@h:1?", "vless://u@h:1?", "h", "u", "", "1"},
      {"x-y.Z+a://h", "x-y.z+a://h", "h", "", "", ""},
      {"vless:u@h:1", "vless:u@h:1", "", "", "", ""},
      {"vless://u@exa mple.com:443", ""},
      {"vless://u@[::1:443", ""},
      {"vless://u@:443", ""},
      {"vless://u@/x", ""},
      {"vless://u@h:65536", ""},
      {"vless://u@h:1a", ""},
      {"vless://u@[::1:2:3:4:5:6:7:8]:1", ""},
      {"vless://u@[::1.2.3.04]:1", ""},
      {"vless://u@h^:1", ""},
      {"1abc://h", ""},
      {"no scheme here", ""},
      {"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    const auto url = parse_url(c.input);
    if (c.href.empty()) {
      EXPECT_FALSE(url.ok());
      continue;
    }
    ASSERT_TRUE(url.ok());
    EXPECT_EQ(serialize_url(*url), c.href);
    EXPECT_EQ(url->host.value_or(""), c.host);
    EXPECT_EQ(url->username, c.user);
    EXPECT_EQ(url->password, c.password);
    EXPECT_EQ(url->port ? std::to_string(*url->port) : "", c.port);
  }
}

// Where readers of URLs used to differ, the one reading every caller now shares: user information and
// a backslash in an http(s) address are refused (a browser would send the request to "evil.example"
// where a hand-made reader saw "panel.example"), while share links keep the URL Standard's reading.
TEST(ParseUrl, OneReadingOfUserInformationAndBackslashes) {
  using Kind = UrlFault::Kind;
  struct Case {
    std::string input;
    std::variant<Kind, std::string> read;  // the fault, or the URL serialised
    std::optional<std::string> host;       // as host_of_url gives it
  };
  const Case cases[] = {
      {"https://user@host.example/x", Kind::UserInfo, std::nullopt},
      {"https://user:pw@host.example/", Kind::UserInfo, std::nullopt},
      {"https://@host.example/", Kind::UserInfo, std::nullopt},
      {"https://evil.example\\@panel.example/", Kind::Backslash, std::nullopt},
      {"https://panel.example\\x", Kind::Backslash, std::nullopt},
      {"https://panel.example/a\\b", Kind::Backslash, std::nullopt},
      {"http://panel.example/a?b\\c#d\\e", "http://panel.example/a?b%5Cc#d%5Ce", "panel.example"},
      {"vless://user@host.example:1/x", "vless://user@host.example:1/x", "host.example"},
      {"vless://evil.example\\@panel.example:1", "vless://evil.example%5C@panel.example:1", "panel.example"},
      {"vless://u@h\\x:1", Kind::Host, std::nullopt},
      {"vless://u@h:1/a\\b", "vless://u@h:1/a\\b", "h"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    const auto url = parse_url(c.input);
    if (const auto* kind = std::get_if<Kind>(&c.read)) {
      ASSERT_FALSE(url.ok());
      EXPECT_EQ(url.error().kind, *kind);
    } else {
      ASSERT_TRUE(url.ok());
      EXPECT_EQ(serialize_url(*url), std::get<std::string>(c.read));
    }
    EXPECT_EQ(host_of_url(c.input), c.host);
  }
}

TEST(ParseUrl, ReadsSpecialSchemesAsRfc3986ReadersDo) {
  using Kind = UrlFault::Kind;
  const std::pair<std::string, std::variant<Kind, std::string>> cases[] = {
      {"HTTPS://Panel.Example:8443/a/./b/../c?q=1#f", "https://panel.example:8443/a/c?q=1#f"},
      {"https://[2001:DB8:0:0::1]/", "https://[2001:db8::1]/"},
      {"https://h.example", "https://h.example/"},
      {"https://h.example:/p", "https://h.example/p"},
      {"https://h.example/caf\xC3\xA9?q=a|b^{}", "https://h.example/caf%C3%A9?q=a%7Cb%5E%7B%7D"},
      {"https://h.example/100%?x=%zz%41", "https://h.example/100%25?x=%25zz%41"},
      {"https://h.example:0/", "https://h.example:0/"},
      {"https:h.example/", Kind::Malformed},
      {"https:///path", Kind::Host},
      {"https://h%41.example/", Kind::Host},
      {"https://h\xC3\xA9.example/", Kind::Host},
      {"https://[zz]/", Kind::Host},
      {"https://[::1]x/", Kind::Host},
      {"https://h.example:65536/", Kind::Port},
      {"https://h.example:8x/", Kind::Port},
      {"no scheme", Kind::NoScheme},
  };
  for (const auto& [input, read] : cases) {
    SCOPED_TRACE(input);
    const auto url = parse_url(input);
    if (const auto* kind = std::get_if<Kind>(&read)) {
      ASSERT_FALSE(url.ok());
      EXPECT_EQ(url.error().kind, *kind);
    } else {
      ASSERT_TRUE(url.ok());
      EXPECT_EQ(serialize_url(*url), std::get<std::string>(read));
    }
  }
}

TEST(HostOfUrl, ReadsTheHostWithoutBrackets) {
  const std::pair<std::string_view, std::optional<std::string>> cases[] = {
      {"https://Search.Example:8443/q?x#y", "search.example"},
      {"https://[::1]:443/", "::1"},
      {"https://[::1/", std::nullopt},
      {"https:///path", std::nullopt},
      {"host.example/path", std::nullopt},
  };
  for (const auto& [url, host] : cases) EXPECT_EQ(host_of_url(url), host) << url;
}

TEST(PercentEncode, EncodesEveryByteOutsideTheKeptSetInUpperCase) {
  constexpr lut_chars letters("abc%");
  EXPECT_EQ(percent_encode("abc", letters), "abc");
  EXPECT_EQ(percent_encode("a b/\xC3\xA9%", letters), "a%20b%2F%C3%A9%");
  EXPECT_EQ(percent_encode(std::string_view("\0\x7f", 2), letters), "%00%7F");
  EXPECT_EQ(percent_encode("", letters), "");
}

TEST(PercentDecode, LenientKeepsWhatIsNotAnEscape) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"a%20b", "a b"},   {"%e2%82%AC", "\xE2\x82\xAC"},
      {"100%", "100%"},   {"%2", "%2"},
      {"%zz%41", "%zzA"}, {"%%41", "%A"},
      {"%2541", "%41"},  // decoded once only
      {"+", "+"},
  };
  for (const auto& [text, decoded] : cases) EXPECT_EQ(percent_decode(text), decoded) << text;
  EXPECT_EQ(percent_decode("%00"), std::string(1, '\0'));
}

TEST(PercentDecode, StrictRefusesAMalformedEscape) {
  const std::pair<std::string_view, std::optional<std::string>> cases[] = {
      {"/a%20b", "/a b"},       {"/%2e%2E", "/.."},        {"/plain", "/plain"},   {"", ""},
      {"/bad%2", std::nullopt}, {"/bad%zz", std::nullopt}, {"100%", std::nullopt},
  };
  for (const auto& [text, decoded] : cases) EXPECT_EQ(percent_decode_strict(text), decoded) << text;
}

}  // namespace
}  // namespace velmora

#include <gtest/gtest.h>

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

TEST(HostOfUrl, ReadsTheHostAsWritten) {
  const std::pair<std::string_view, std::optional<std::string>> cases[] = {
      {"https://Search.Example:8443/q?x#y", "Search.Example"},
      {"https://user:pw@host.example/", "host.example"},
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
      {"a%20b", "a b"},
      {"%e2%82%AC", "\xE2\x82\xAC"},
      {"100%", "100%"},
      {"%2", "%2"},
      {"%zz%41", "%zzA"},
      {"%%41", "%A"},
      {"%2541", "%41"},  // decoded once only
      {"+", "+"},
  };
  for (const auto& [text, decoded] : cases) EXPECT_EQ(percent_decode(text), decoded) << text;
  EXPECT_EQ(percent_decode("%00"), std::string(1, '\0'));
}

TEST(PercentDecode, StrictRefusesAMalformedEscape) {
  const std::pair<std::string_view, std::optional<std::string>> cases[] = {
      {"/a%20b", "/a b"},
      {"/%2e%2E", "/.."},
      {"/plain", "/plain"},
      {"", ""},
      {"/bad%2", std::nullopt},
      {"/bad%zz", std::nullopt},
      {"100%", std::nullopt},
  };
  for (const auto& [text, decoded] : cases) EXPECT_EQ(percent_decode_strict(text), decoded) << text;
}

}  // namespace
}  // namespace velmora

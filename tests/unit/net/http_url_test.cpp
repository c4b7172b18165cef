#include <gtest/gtest.h>

#include "net/http_url.hpp"

namespace velmora::net {
namespace {

TEST(HttpUrl, SplitsAddresses) {
  struct Case {
    std::string text;
    bool https;
    std::string host;
    std::uint16_t port;
    std::string target;
    std::string authority;
  };
  const Case cases[] = {
      {"https://panel.example:8443/sub/t/links", true, "panel.example", 8443, "/sub/t/links", "panel.example:8443"},
      {"HTTPS://Panel.Example/", true, "panel.example", 443, "/", "panel.example"},
      {"https://panel.example:443", true, "panel.example", 443, "/", "panel.example"},
      {"http://127.0.0.1:8080?x=1#frag", false, "127.0.0.1", 8080, "/?x=1", "127.0.0.1:8080"},
      {"http://127.0.0.1/a/b?c=d&e#f", false, "127.0.0.1", 80, "/a/b?c=d&e", "127.0.0.1"},
      {"https://[::1]:9000/p", true, "::1", 9000, "/p", "[::1]:9000"},
      {"https://h.example:/p", true, "h.example", 443, "/p", "h.example"},
      {"https://h.example/caf\xC3\xA9?q=\xC3\xA9", true, "h.example", 443, "/caf%C3%A9?q=%C3%A9", "h.example"},
  };
  for (const auto& c : cases) {
    auto url = parse_http_url(c.text);
    ASSERT_TRUE(url.ok()) << c.text;
    EXPECT_EQ(url->https, c.https) << c.text;
    EXPECT_EQ(url->host, c.host) << c.text;
    EXPECT_EQ(url->port, c.port) << c.text;
    EXPECT_EQ(url->target, c.target) << c.text;
    EXPECT_EQ(url->authority(), c.authority) << c.text;
  }
  EXPECT_TRUE(parse_http_url("https://[::1]/")->host_is_ip);
  EXPECT_TRUE(parse_http_url("https://10.0.0.1/")->host_is_ip);
  EXPECT_FALSE(parse_http_url("https://localhost/")->host_is_ip);
  EXPECT_EQ(parse_http_url("https://[::1]/x")->host_port(), "[::1]:443");
  EXPECT_EQ(parse_http_url("http://a.example:81/x?y")->absolute(), "http://a.example:81/x?y");
}

TEST(HttpUrl, RefusesWithoutRepeatingTheAddress) {
  const std::string refused[] = {
      "ftp://h.example/secret",
      "file:///etc/secret",
      "h.example/secret",
      "https://user:secret@h.example/",
      "https://user@h.example/secret",
      "https://h.example\\@secret.example/",
      "https://h.example/a\\secret",
      "https:///secret",
      "https://h.example:0/secret",
      "https://h.example:65536/secret",
      "https://h.example:8x/secret",
      "https://h ex.example/secret",
      "https://h.example/se cret",
      "https://h.example/secret\r\nX: y",
      "https://h.example/secret\t",
      "https://[::1/secret",
      "https://[zz]/secret",
      "https://[::1]x/secret",
      "https://h\xC3\xA9.example/secret",
      "https://h%41.example/secret",
  };
  for (const auto& text : refused) {
    auto url = parse_http_url(text);
    ASSERT_FALSE(url.ok()) << text;
    EXPECT_EQ(url.error().find("secret"), std::string::npos) << url.error();
  }
}

}  // namespace
}  // namespace velmora::net

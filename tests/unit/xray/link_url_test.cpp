#include <gtest/gtest.h>

#include "xray/ip_text.hpp"
#include "xray/link_url.hpp"

namespace velmora::xray {
namespace {

// Expected values are those of a WHATWG-conforming URL implementation (a browser's URL object).
TEST(LinkUrl, ReadsAndSerialisesLikeTheUrlStandard) {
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
      {"vless://u@\xD0\xBF\xD1\x80.\xD1\x80\xD1\x84:1", "vless://u@%D0%BF%D1%80.%D1%80%D1%84:1", "%D0%BF%D1%80.%D1%80%D1%84",
       "u", "", "1"},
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
    const auto url = parse_link_url(c.input);
    if (c.href.empty()) {
      EXPECT_FALSE(url.has_value());
      continue;
    }
    ASSERT_TRUE(url.has_value());
    EXPECT_EQ(serialize_link_url(*url), c.href);
    EXPECT_EQ(url->host.value_or(""), c.host);
    EXPECT_EQ(url->username, c.user);
    EXPECT_EQ(url->password, c.password);
    EXPECT_EQ(url->port ? std::to_string(*url->port) : "", c.port);
  }
}

TEST(IpText, StrictTextForms) {
  struct Case {
    std::string text;
    bool v4, v6;
  };
  const Case cases[] = {
      {"1.2.3.4", true, false},        {"255.255.255.255", true, false}, {"0.0.0.0", true, false},
      {"256.1.1.1", false, false},     {"01.2.3.4", false, false},       {"1.2.3", false, false},
      {"1.2.3.4.5", false, false},     {"1..3.4", false, false},         {"+1.2.3.4", false, false},
      {"::", false, true},             {"::1", false, true},             {"2001:db8::", false, true},
      {"1:2:3:4:5:6:7:8", false, true}, {"1:2:3:4:5:6:7::", false, true}, {"::1:2:3:4:5:6:7", false, true},
      {"::1:2:3:4:5:6:7:8", false, false}, {"1:2:3:4:5:6:7", false, false}, {"1::2::3", false, false},
      {"::ffff:1.2.3.4", false, true}, {"1:2:3:4:5:6:1.2.3.4", false, true}, {"1:2:3:4:5:6:7:1.2.3.4", false, false},
      {"1.2.3.4::", false, false},     {"::1.2.3.04", false, false},     {"12345::", false, false},
      {"fe80::1%eth0", false, false},  {"[::1]", false, false},          {":1:2", false, false},
      {"", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_ipv4_text(c.text), c.v4) << c.text;
    EXPECT_EQ(is_ipv6_text(c.text), c.v6) << c.text;
  }
}

}  // namespace
}  // namespace velmora::xray

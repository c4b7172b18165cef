#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "config_links.hpp"
#include "xray/share_link.hpp"

namespace velmora::xray {
namespace {

using test::kPin;
using test::kUuid;
// The same digest written as colon-separated pairs in capitals.
const std::string kPinPairs =
    "9F:86:D0:81:88:4C:7D:65:9A:2F:EA:A0:C5:5A:D0:15:A3:BF:4F:1B:2B:0B:82:2C:D1:5D:6C:15:B0:F0:0A:08";

const std::string kReality = "vless://" + kUuid + "@r.example.com:443?security=reality&sni=www.example.org&pbk=PBK";
const std::string kTls = "vless://" + kUuid + "@cdn.example.com:443?security=tls&sni=cdn.example.com&type=xhttp";
const std::string kHy = "hy2://secret@hy.example.com:8443?pcs=" + kPin;

ShareLink reality_tcp() {
  ShareLink l;
  l.user = kUuid;
  l.host = "r.example.com";
  l.port = 443;
  l.sni = "www.example.org";
  l.fingerprint = "chrome";
  l.security = RealitySecurity{"PBK", "", ""};
  l.transport = TcpTransport{};
  return l;
}

ShareLink tls_xhttp() {
  ShareLink l;
  l.user = kUuid;
  l.host = "cdn.example.com";
  l.port = 443;
  l.sni = "cdn.example.com";
  l.fingerprint = "chrome";
  l.security = TlsSecurity{};
  l.transport = XhttpTransport{"/", "cdn.example.com", "auto"};
  return l;
}

ShareLink hysteria() {
  ShareLink l;
  l.user = "secret";
  l.host = "hy.example.com";
  l.port = 8443;
  l.sni = "hy.example.com";
  l.security = HysteriaSecurity{kPin, std::nullopt};
  l.transport = HysteriaTransport{};
  return l;
}

ShareLink with(ShareLink link, const std::function<void(ShareLink&)>& change) {
  change(link);
  return link;
}

RealitySecurity& reality_of(ShareLink& l) { return std::get<RealitySecurity>(l.security); }
HysteriaSecurity& hysteria_of(ShareLink& l) { return std::get<HysteriaSecurity>(l.security); }

struct Case {
  std::string text;
  std::optional<ShareLink> link;  // absent: refused with `reason`
  std::string reason;
};

Case ok(std::string text, ShareLink link) { return {std::move(text), std::move(link), {}}; }
Case refused(std::string text, std::string reason) { return {std::move(text), std::nullopt, std::move(reason)}; }

TEST(ShareLinkParse, Table) {
  const Case cases[] = {
      // Reading the URL.
      ok(kReality, reality_tcp()),
      ok("VLESS://" + kUuid + "@r.example.com:443?security=reality&sni=www.example.org&pbk=PBK", reality_tcp()),
      ok(" \t" + kReality.substr(0, 20) + "\n" + kReality.substr(20) + " \r\n", reality_tcp()),
      refused("not a link at all", "malformed URL"),
      refused("", "malformed URL"),
      refused("vless://" + kUuid + "@r.example.com:65536?security=reality&sni=s&pbk=P", "malformed URL"),
      refused("vless://" + kUuid + "@exa mple.com:443?security=reality&sni=s&pbk=P", "malformed URL"),
      refused("vless://" + kUuid + "@:443?security=reality&sni=s&pbk=P", "malformed URL"),
      refused("trojan://" + kUuid + "@r.example.com:443", "not a vless link"),
      refused("https://r.example.com/", "not a vless link"),
      refused("vmess://abc", "not a vless link"),

      // VLESS step 1: the user id as written.
      ok("vless://0F8E6A4C1B2D4E3F9A8B7C6D5E4F3A2B1234@r.example.com:443?security=reality&sni=www.example.org&pbk=PBK",
         with(reality_tcp(), [](ShareLink& l) { l.user = "0F8E6A4C1B2D4E3F9A8B7C6D5E4F3A2B1234"; })),
      ok("vless://0f8e6a4c1b2d-4e3f9a8b-7c6d5e4f3a2b--@r.example.com:443?security=reality&sni=www.example.org&pbk=PBK",
         with(reality_tcp(), [](ShareLink& l) { l.user = "0f8e6a4c1b2d-4e3f9a8b-7c6d5e4f3a2b--"; })),
      ok("vless://" + kUuid + ":ignored@r.example.com:443?security=reality&sni=www.example.org&pbk=PBK", reality_tcp()),
      refused("vless://" + kUuid.substr(1) + "@h:443?security=reality&sni=s&pbk=P", "bad UUID"),
      refused("vless://" + kUuid + "0@h:443?security=reality&sni=s&pbk=P", "bad UUID"),
      refused("vless://0g8e6a4c-1b2d-4e3f-9a8b-7c6d5e4f3a2b@h:443?security=reality&sni=s&pbk=P", "bad UUID"),
      refused("vless://0f8e6a4c-1b2d-4e3f-9a8b-7c6d5e4f3%41@h:443?security=reality&sni=s&pbk=P", "bad UUID"),
      refused("vless://h:443?security=reality&sni=s&pbk=P", "bad UUID"),
      refused("vless:" + kUuid + "@h:443?security=reality&sni=s&pbk=P", "bad UUID"),

      // Steps 2 and 3: host and port.
      ok("vless://" + kUuid + "@[2001:DB8::1]:443?security=reality&sni=www.example.org&pbk=PBK",
         with(reality_tcp(), [](ShareLink& l) { l.host = "2001:db8::1"; })),
      ok("vless://" + kUuid + "@r.example.com:0443?security=reality&sni=www.example.org&pbk=PBK", reality_tcp()),
      refused("vless://" + kUuid + "@r.example.com?security=reality&sni=s&pbk=P", "missing port"),
      refused("vless://" + kUuid + "@r.example.com:?security=reality&sni=s&pbk=P", "missing port"),

      // Step 4: sni.
      refused("vless://" + kUuid + "@h:443?security=reality&pbk=P", "missing sni"),
      refused("vless://" + kUuid + "@h:443?security=reality&sni=&pbk=P", "missing sni"),
      ok(kReality + "&sni=last.example.org", with(reality_tcp(), [](ShareLink& l) { l.sni = "last.example.org"; })),

      // Step 5: security.
      refused("vless://" + kUuid + "@h:443?sni=s&pbk=P", "security must be reality or tls"),
      refused("vless://" + kUuid + "@h:443?security=REALITY&sni=s&pbk=P", "security must be reality or tls"),
      refused("vless://" + kUuid + "@h:443?security=none&sni=s&pbk=P", "security must be reality or tls"),

      // Step 6: Reality.
      ok(kReality + "&sid=abc&spx=%2Fpath", with(reality_tcp(),
                                                 [](ShareLink& l) {
                                                   reality_of(l) = RealitySecurity{"PBK", "abc", "/path"};
                                                 })),
      ok(kReality + "&sid=0123456789ABCDEF",
         with(reality_tcp(), [](ShareLink& l) { reality_of(l).short_id = "0123456789ABCDEF"; })),
      ok(kReality + "&sid=", reality_tcp()),
      refused(kReality + "&sid=0123456789abcdef0", "bad short id"),
      refused(kReality + "&sid=abg", "bad short id"),
      refused("vless://" + kUuid + "@h:443?security=reality&sni=s&sid=xyz", "bad short id"),
      refused("vless://" + kUuid + "@h:443?security=reality&sni=s", "missing pbk"),
      refused("vless://" + kUuid + "@h:443?security=reality&sni=s&pbk=", "missing pbk"),

      // Step 7: TLS and its alpn list.
      ok(kTls, tls_xhttp()),
      ok(kTls + "&alpn=h2,http/1.1&path=%2Fapi&host=front.example.com&mode=packet-up&fp=firefox#Frankfurt",
         with(tls_xhttp(),
              [](ShareLink& l) {
                l.security = TlsSecurity{{"h2", "http/1.1"}};
                l.transport = XhttpTransport{"/api", "front.example.com", "packet-up"};
                l.fingerprint = "firefox";
                l.remark = "Frankfurt";
              })),
      ok(kTls + "&alpn=h2,", with(tls_xhttp(),
                                  [](ShareLink& l) {
                                    l.security = TlsSecurity{{"h2", ""}};
                                  })),

      // Step 8: TLS only with XHTTP.
      refused("vless://" + kUuid + "@h:443?security=tls&sni=s", "tls is only used with xhttp"),
      refused("vless://" + kUuid + "@h:443?security=tls&sni=s&type=tcp", "tls is only used with xhttp"),
      refused("vless://" + kUuid + "@h:443?security=tls&sni=s&type=grpc", "tls is only used with xhttp"),

      // Step 9: transport.
      refused(kReality + "&type=grpc", "transport not implemented"),
      refused(kReality + "&type=XHTTP", "transport not implemented"),
      ok(kReality + "&type=tcp&flow=xtls-rprx-vision",
         with(reality_tcp(), [](ShareLink& l) { l.flow = "xtls-rprx-vision"; })),
      ok(kReality + "&flow=anything", with(reality_tcp(), [](ShareLink& l) { l.flow = "anything"; })),
      ok(kReality + "&flow=", reality_tcp()),
      ok(kReality + "&type=xhttp&flow=xtls-rprx-vision",
         with(reality_tcp(),
              [](ShareLink& l) {
                l.transport = XhttpTransport{"/", "www.example.org", "auto"};
              })),
      ok(kTls + "&path=", tls_xhttp()),
      refused(kTls + "&path=api", "bad path"),
      refused(kTls + "&path=%20/api", "bad path"),

      // Steps 10 and 11: fingerprint and remark.
      ok(kReality + "&fp=", reality_tcp()),
      ok(kReality + "&fp=safari", with(reality_tcp(), [](ShareLink& l) { l.fingerprint = "safari"; })),
      ok(kReality + "#New%20York", with(reality_tcp(), [](ShareLink& l) { l.remark = "New York"; })),
      ok(kReality + "#%20%20", reality_tcp()),
      ok(kReality + "#", reality_tcp()),
      ok(kReality + "#%E3%80%80Tokyo (fast)%0A", with(reality_tcp(), [](ShareLink& l) { l.remark = "Tokyo (fast)"; })),
      ok(kReality + "#\xD0\x9C\xD0\xBE\xD1\x81\xD0\xBA\xD0\xB2\xD0\xB0",
         with(reality_tcp(), [](ShareLink& l) { l.remark = "\xD0\x9C\xD0\xBE\xD1\x81\xD0\xBA\xD0\xB2\xD0\xB0"; })),
      ok(kReality + "#%FFTokyo", with(reality_tcp(), [](ShareLink& l) { l.remark = "\xEF\xBF\xBDTokyo"; })),

      // Hysteria: scheme and authentication.
      ok(kHy, hysteria()),
      ok("hysteria2://secret@hy.example.com:8443?pcs=" + kPin, hysteria()),
      ok("HY2://secret@hy.example.com:8443?pcs=" + kPin, hysteria()),
      ok("hy2://us%40er:p%3Ass@hy.example.com:8443?pcs=" + kPin,
         with(hysteria(), [](ShareLink& l) { l.user = "us@er:p:ss"; })),
      ok("hy2://:pw@hy.example.com:8443?pcs=" + kPin, with(hysteria(), [](ShareLink& l) { l.user = ":pw"; })),
      ok("hy2://user:@hy.example.com:8443?pcs=" + kPin, with(hysteria(), [](ShareLink& l) { l.user = "user"; })),
      ok("hy2://%FF@hy.example.com:8443?pcs=" + kPin, with(hysteria(), [](ShareLink& l) { l.user = "\xEF\xBF\xBD"; })),
      refused("hy2://hy.example.com:8443?pcs=" + kPin, "missing password"),
      refused("hy2://@hy.example.com:8443?pcs=" + kPin, "missing password"),
      refused("hy2://hy.example.com", "missing password"),
      refused("hy2://secret@hy.example.com?pcs=" + kPin, "missing port"),
      refused("hy2:secret@hy.example.com:8443", "missing password"),

      // Hysteria: certificate check and pin.
      refused(kHy + "&insecure=1", "asks to skip the certificate check"),
      refused(kHy + "&insecure=false", "asks to skip the certificate check"),
      refused(kHy + "&allowInsecure=true", "asks to skip the certificate check"),
      refused("hy2://secret@hy.example.com:8443?insecure=1", "asks to skip the certificate check"),
      ok(kHy + "&insecure=0&allowInsecure=0", hysteria()),
      ok(kHy + "&insecure=", hysteria()),
      refused("hy2://secret@hy.example.com:8443?sni=x", "no certificate pin"),
      refused("hy2://secret@hy.example.com:8443?pcs=&pinSHA256=", "no certificate pin"),
      ok("hy2://secret@hy.example.com:8443?pinSHA256=" + kPin, hysteria()),
      ok("hy2://secret@hy.example.com:8443?pcs=" + kPin + "&pinSHA256=bad", hysteria()),
      ok("hy2://secret@hy.example.com:8443?pcs=&pinSHA256=" + kPin, hysteria()),
      ok("hy2://secret@hy.example.com:8443?pcs=" + kPinPairs,
         with(hysteria(), [](ShareLink& l) { hysteria_of(l).pin_sha256 = kPinPairs; })),
      ok("hy2://secret@hy.example.com:8443?pcs=" + kPin + "," + kPinPairs,
         with(hysteria(), [](ShareLink& l) { hysteria_of(l).pin_sha256 = kPin + "," + kPinPairs; })),
      refused(kHy + ",", "bad certificate pin"),
      refused("hy2://secret@hy.example.com:8443?pcs=," + kPin, "bad certificate pin"),
      refused("hy2://secret@hy.example.com:8443?pcs=" + kPin.substr(1), "bad certificate pin"),
      refused("hy2://secret@hy.example.com:8443?pcs=" + kPin + "0", "bad certificate pin"),
      refused("hy2://secret@hy.example.com:8443?pcs=" + kPin.substr(1) + "g", "bad certificate pin"),

      // Hysteria: obfuscation.
      ok(kHy + "&obfs=salamander&obfs-password=a+b",
         with(hysteria(), [](ShareLink& l) { hysteria_of(l).obfs_password = "a b"; })),
      ok(kHy + "&obfs=salamander&obfs-password=a%2Bb",
         with(hysteria(), [](ShareLink& l) { hysteria_of(l).obfs_password = "a+b"; })),
      ok(kHy + "&obfs=&obfs-password=x", hysteria()),
      refused(kHy + "&obfs=Salamander&obfs-password=x", "unknown obfs"),
      refused(kHy + "&obfs=gecko&obfs-password=x", "unknown obfs"),
      refused(kHy + "&obfs=salamander", "missing obfs password"),
      refused(kHy + "&obfs=salamander&obfs-password=", "missing obfs password"),

      // Hysteria: server name and remark.
      ok(kHy + "&sni=front.example.org", with(hysteria(), [](ShareLink& l) { l.sni = "front.example.org"; })),
      ok("hy2://secret@[2001:db8::7]:8443?pcs=" + kPin + "#Paris", with(hysteria(),
                                                                        [](ShareLink& l) {
                                                                          l.host = "2001:db8::7";
                                                                          l.sni = "2001:db8::7";
                                                                          l.remark = "Paris";
                                                                        })),
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto parsed = parse_share_link(c.text);
    if (c.link) {
      ASSERT_TRUE(parsed.ok()) << parsed.error().message();
      EXPECT_EQ(*parsed, *c.link);
    } else {
      ASSERT_FALSE(parsed.ok());
      EXPECT_EQ(parsed.error(), share_link_error(c.reason));
      EXPECT_EQ(parsed.error().message(), "unsupported link: " + c.reason);
    }
  }
}

TEST(ShareLinkParse, SplitCommaListKeepsEmptyPieces) {
  EXPECT_EQ(split_comma_list("h2,http/1.1"), (std::vector<std::string>{"h2", "http/1.1"}));
  EXPECT_EQ(split_comma_list("h2,"), (std::vector<std::string>{"h2", ""}));
  EXPECT_EQ(split_comma_list(",,"), (std::vector<std::string>{"", "", ""}));
  EXPECT_EQ(split_comma_list(""), (std::vector<std::string>{""}));
}

TEST(ShareLinkList, KeepsTheLinksThatParseInOrder) {
  const auto links = parse_share_links({kReality + "#Osaka", "vless://nothing", kHy + "#Tokyo", ""});
  ASSERT_EQ(links.size(), 2u);
  EXPECT_EQ(links[0].remark, "Osaka");
  EXPECT_EQ(links[1].remark, "Tokyo");
}

TEST(ShareLinkOrder, PreferredPlaceFirstKeepingInputOrder) {
  const auto parsed = [](const std::string& text) { return *parse_share_link(text); };
  const ShareLink osaka = parsed(kReality + "#Osaka");
  const ShareLink tokyo1 = parsed(kReality + "#Tokyo%201");
  const ShareLink tokyo2 = parsed(kHy + "#Tokyo (2)");
  std::vector<ShareLink> links = {osaka, tokyo1, tokyo2};
  std::stable_sort(links.begin(), links.end(),
                   [](const ShareLink& a, const ShareLink& b) { return link_preference_order("Tok", a, b); });
  EXPECT_EQ(links, (std::vector<ShareLink>{tokyo1, tokyo2, osaka}));

  // Without a remark the host is the label; the comparison is case-sensitive.
  const ShareLink reality = parsed(kReality), hy = parsed(kHy);
  EXPECT_TRUE(link_preference_order("r.example", reality, hy));
  EXPECT_FALSE(link_preference_order("R.example", reality, hy));
  EXPECT_FALSE(link_preference_order("r.example", reality, reality));
}

}  // namespace
}  // namespace velmora::xray

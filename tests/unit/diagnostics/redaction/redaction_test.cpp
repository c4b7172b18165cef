#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "diagnostics/redaction/redactor.hpp"
#include "support/fixed_endpoints.hpp"

namespace velmora {
namespace {

using test::fixed_endpoints;

Redactor sample_redactor() {
  Redactor r = redaction_allowlist(fixed_endpoints(), {"Www.Disguise.org", "panel.velmora.app"}, {},
                                   {"tok3n-abcdefgh", "pw7", "e", "k8-bytes"});
  r.home = "/home/bob";
  return r;
}

TEST(Redaction, ListsAreCompletedWithTheFixedEntries) {
  const Redactor r = redaction_allowlist(fixed_endpoints(), {"Panel.Example.ORG"}, {"203.0.113.9"},
                                         {"k", "", "1234567", "longer-secret", "12345678"});
  EXPECT_EQ(r.allowed_sites, (std::vector<std::string>{"panel.example.org", "velmora.app", "www.gstatic.com",
                                                       "www.cloudflare.com", "com.velmora.app"}));
  EXPECT_EQ(r.allowed_addresses,
            (std::vector<std::string>{"203.0.113.9", "127.0.0.1", "0.0.0.0", "1.1.1.1", "8.8.8.8"}));
  // A secret shorter than 8 bytes is dropped; the others keep their order.
  EXPECT_EQ(r.secrets, (std::vector<std::string>{"longer-secret", "12345678"}));
  EXPECT_FALSE(r.home);
}

TEST(Redaction, Passes) {
  struct Case {
    std::string in;
    std::string out;
  };
  // Past 4 KiB of near-matches the secret search hands over to another: it still reaches the last byte.
  const std::string near_matches(5 * 1024, 't');
  const Case cases[] = {
      // Clock times and groups of plain digits stay; two parts are no match at all.
      {"at 12:30:45 done", "at 12:30:45 done"},
      {"at 12:30 done", "at 12:30 done"},
      // IPv6: a letter or "::" hides it; the loopback after a space is not matched.
      {"fe80::1%eth0 up", "[ip]%eth0 up"},
      {"listen ::1 ok", "listen ::1 ok"},
      {"2001:db8:85a3::8a2e:370:7334", "[ip]"},
      // A double colon between longer names is matched alone; a short hex word beside it is taken in.
      {"core::net::dial", "core[ip]net[ip]dial"},
      {"x dead::beef y", "x [ip] y"},
      {"mac aa:bb:cc:dd:ee:ff", "mac [ip]"},
      {"mac 00:11:22:33:44:55", "mac 00:11:22:33:44:55"},
      // IPv4: the fixed addresses stay, others go with their port kept; a fifth number stays.
      {"127.0.0.1:1081 and 0.0.0.0", "127.0.0.1:1081 and 0.0.0.0"},
      {"dns 1.1.1.1 8.8.8.8 9.9.9.9", "dns 1.1.1.1 8.8.8.8 [ip]"},
      {"dial 203.0.113.9:443", "dial [ip]:443"},
      {"1.2.3.4.5", "[ip].5"},
      {"999.999.999.999", "[ip]"},
      // Sites: allowed ones keep their capitals; files with a listed ending stay; others go.
      {"via WWW.GSTATIC.COM and www.disguise.org", "via WWW.GSTATIC.COM and www.disguise.org"},
      {"panel.velmora.app:443 velmora.app", "panel.velmora.app:443 velmora.app"},
      {"open config.json geoip.dat xray.exe core.log run.ps1 a.sh",
       "open config.json geoip.dat xray.exe core.log run.ps1 a.sh"},
      {"page index.html and settings.json.bak", "page [site] and [site]"},
      {"s1.example.com:443 down", "[site]:443 down"},
      {"version 1.2.3 and v25.1.30", "version 1.2.3 and v25.1.30"},
      // Kept and replaced matches of one pass in turn, replacements longer and shorter than their match.
      {"a.bc 127.0.0.1 x.yz velmora.app 10.0.0.1 q.uv!", "[site] 127.0.0.1 [site] velmora.app [ip] [site]!"},
      // UUIDs.
      {"id 123E4567-e89b-12d3-a456-426614174000.", "id [id]."},
      {"id x123e4567-e89b-12d3-a456-426614174000", "id x123e4567-e89b-12d3-a456-426614174000"},
      // Home, then secrets, before the patterns: every occurrence; 8 bytes or more, so that a short
      // password (even a single letter) leaves ordinary text alone.
      {"/home/bob/.config/com.velmora.app/settings.json", "~/.config/com.velmora.app/settings.json"},
      {"/home/bobby/x", "~by/x"},
      {"/HOME/Bob\\\\.config", "~\\\\.config"},
      {"see //home//bob/x and \\/home/bob", "see ~/x and ~"},
      {"token=tok3n-abcdefgh&pw=pw7", "token=[key]&pw=pw7"},
      {"tok3n-abcdefgh, then tok3n-abcdefgh again", "[key], then [key] again"},
      {"the server sent every reply", "the server sent every reply"},
      {"k8-bytes", "[key]"},
      {near_matches + "tok3n-abcdefgh", near_matches + "[key]"},
      // A long access key, wherever it stands: 16 characters after the prefix are enough, 15 are not.
      {"pasted vo1.eyJrIjoiYWJjZGVmIiwibCI6W119 here", "pasted [key] here"},
      {"key vo1.0123456789abcdef", "key [key]"},
      {"key vo1.0123456789abcde", "key vo1.0123456789abcde"},
      {"key vo1.", "key vo1."},
  };
  const Redactor r = sample_redactor();
  for (const auto& c : cases) EXPECT_EQ(r.redact(c.in), c.out) << c.in;
}

TEST(Redaction, WindowsHomeInAnySpelling) {
  Redactor r = redaction_allowlist(fixed_endpoints(), {}, {}, {});
  r.home = "C:\\Users\\Bob";
  const std::pair<const char*, const char*> cases[] = {
      {"C:\\Users\\Bob\\AppData", "~\\AppData"},
      {"{\"path\":\"C:\\\\Users\\\\Bob\\\\AppData\"}", "{\"path\":\"~\\\\AppData\"}"},
      {"c:/users/BOB/x", "~/x"},
      {"C:\\Users\\Bo", "C:\\Users\\Bo"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(r.redact(in), out) << in;
}

TEST(Redaction, SecretShapedLikeAUuidIsAKey) {
  Redactor r = redaction_allowlist(fixed_endpoints(), {}, {}, {"123e4567-e89b-12d3-a456-426614174000"});
  EXPECT_EQ(r.redact("k=123e4567-e89b-12d3-a456-426614174000"), "k=[key]");
}

TEST(Redaction, LinkSecrets) {
  const std::string uuid = "0f8e6a4c-1b2d-4e3f-9a8b-7c6d5e4f3a2b";
  const std::string odd_id = "0f8e6a4c1b2d4e3f9a8b7c6d5e4f3a2b-abc";  // hex and hyphens, not a UUID
  const std::string pin = "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08";
  std::vector<xray::ShareLink> links;
  for (const std::string& text :
       std::vector<std::string>{"vless://" + uuid + "@r.example.com:443?security=reality&sni=www.example.org&pbk=PBK",
                                "hy2://hyuser@hy.example.com:8443?obfs=salamander&obfs-password=ob&pcs=" + pin,
                                "vless://" + odd_id + "@r.example.com:443?security=reality&sni=www.example.org&pbk=PBK",
                                "hysteria2://plain@hy.example.com:8443?pcs=" + pin}) {
    auto link = xray::parse_share_link(text);
    ASSERT_TRUE(link) << text << ": " << link.error().message();
    links.push_back(*link);
  }
  EXPECT_EQ(link_secrets(std::string("the-token"), links),
            (std::vector<std::string>{"the-token", "hyuser", "ob", odd_id, "plain"}));
  EXPECT_EQ(link_secrets(std::nullopt, {}), std::vector<std::string>{});
}

}  // namespace
}  // namespace velmora

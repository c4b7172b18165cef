#include <gtest/gtest.h>

#include "xray/ip_text.hpp"

namespace velmora::xray {
namespace {

TEST(IpText, StrictTextForms) {
  struct Case {
    std::string text;
    bool v4, v6;
  };
  const Case cases[] = {
      {"1.2.3.4", true, false},
      {"255.255.255.255", true, false},
      {"0.0.0.0", true, false},
      {"256.1.1.1", false, false},
      {"01.2.3.4", false, false},
      {"1.2.3", false, false},
      {"1.2.3.4.5", false, false},
      {"1..3.4", false, false},
      {"+1.2.3.4", false, false},
      {"::", false, true},
      {"::1", false, true},
      {"2001:db8::", false, true},
      {"1:2:3:4:5:6:7:8", false, true},
      {"1:2:3:4:5:6:7::", false, true},
      {"::1:2:3:4:5:6:7", false, true},
      {"::1:2:3:4:5:6:7:8", false, false},
      {"1:2:3:4:5:6:7", false, false},
      {"1::2::3", false, false},
      {"::ffff:1.2.3.4", false, true},
      {"1:2:3:4:5:6:1.2.3.4", false, true},
      {"1:2:3:4:5:6:7:1.2.3.4", false, false},
      {"1.2.3.4::", false, false},
      {"::1.2.3.04", false, false},
      {"12345::", false, false},
      {"fe80::1%eth0", false, false},
      {"[::1]", false, false},
      {":1:2", false, false},
      {"", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_ipv4_text(c.text), c.v4) << c.text;
    EXPECT_EQ(is_ipv6_text(c.text), c.v6) << c.text;
  }
}

}  // namespace
}  // namespace velmora::xray

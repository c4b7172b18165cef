#include <gtest/gtest.h>

#include "util/text.hpp"

namespace velmora {
namespace {

TEST(AsciiCase, TouchesOnlyAsciiLetters) {
  // "É" in UTF-8 and a Latin-1 byte stay as they are, whatever the locale would do with them.
  const std::string text = "MiXeD-09_\xC3\x89\xC9@[`{";
  EXPECT_EQ(ascii_lower(text), "mixed-09_\xC3\x89\xC9@[`{");
  EXPECT_EQ(ascii_upper(text), "MIXED-09_\xC3\x89\xC9@[`{");
  EXPECT_EQ(ascii_lower('Q'), 'q');
  EXPECT_EQ(ascii_lower('@'), '@');
}

TEST(AsciiCase, ComparesIgnoringCase) {
  struct Case {
    std::string_view a, b;
    bool equal, starts, ends;
  };
  const Case cases[] = {
      {"HTTPS://x", "https://x", true, true, true},
      {"HTTPS://x", "https://", false, true, false},
      {"index.HTML", ".html", false, false, true},
      {"https", "https://", false, false, false},
      {"", "", true, true, true},
      {"\xC3\x89", "\xC3\xA9", false, false, false},  // É and é differ outside ASCII
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ascii_iequals(c.a, c.b), c.equal) << c.a << " / " << c.b;
    EXPECT_EQ(ascii_istarts_with(c.a, c.b), c.starts) << c.a << " / " << c.b;
    EXPECT_EQ(ascii_iends_with(c.a, c.b), c.ends) << c.a << " / " << c.b;
  }
}

TEST(Hex, WritesBothCasesAndReadsLowerCaseBack) {
  const std::string bytes("\x00\x7f\x80\xab\xff", 5);
  EXPECT_EQ(hex_lower(bytes), "007f80abff");
  EXPECT_EQ(hex_upper(bytes), "007F80ABFF");
  const std::uint8_t digest[] = {0xde, 0xad, 0xbe, 0xef};
  EXPECT_EQ(hex_lower(digest), "deadbeef");
  EXPECT_EQ(hex_lower(std::string_view()), "");
  EXPECT_EQ(bytes_of_lower_hex("007f80abff"), bytes);
  EXPECT_EQ(bytes_of_lower_hex(""), std::string());
}

TEST(Hex, RefusesAnythingButEvenLowerCaseDigits) {
  for (std::string_view text : {"ABCD", "abc", "ab cd", "0g", "ab\n", "+1"}) {
    EXPECT_FALSE(is_lower_hex(text)) << text;
    EXPECT_EQ(bytes_of_lower_hex(text), std::nullopt) << text;
  }
  EXPECT_TRUE(is_lower_hex("09af"));
}

}  // namespace
}  // namespace velmora

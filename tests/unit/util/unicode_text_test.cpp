#include "util/unicode_text.hpp"

#include <gtest/gtest.h>

namespace velmora {
namespace {

// "é" takes 2 bytes, "€" 3, "😀" 4.
const std::string kMixed = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80z";

TEST(Utf8Text, CountsAndTakesWholeCharacters) {
  EXPECT_EQ(utf8_length(""), 0u);
  EXPECT_EQ(utf8_length(kMixed), 5u);
  // A continuation byte with no start counts for nothing; a start with no continuation counts.
  EXPECT_EQ(utf8_length("\x80x\xE2"), 2u);

  const std::pair<std::size_t, std::string> prefixes[] = {
      {0, ""}, {1, "a"}, {2, "a\xC3\xA9"}, {4, "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"}, {5, kMixed}, {9, kMixed},
  };
  for (const auto& [count, prefix] : prefixes) EXPECT_EQ(utf8_prefix(kMixed, count), prefix) << count;
}

TEST(Utf8Text, CutsWithinBytesAtACharactersStart) {
  const std::pair<std::size_t, std::string> cuts[] = {
      {0, ""},
      {1, "a"},
      {2, "a"},  // inside "é"
      {3, "a\xC3\xA9"},
      {5, "a\xC3\xA9"},  // inside "€"
      {6, "a\xC3\xA9\xE2\x82\xAC"},
      {7, "a\xC3\xA9\xE2\x82\xAC"},  // one, two and three bytes into "😀"
      {9, "a\xC3\xA9\xE2\x82\xAC"},
      {10, "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
      {11, kMixed},
      {50, kMixed},
  };
  for (const auto& [bytes, cut] : cuts) EXPECT_EQ(utf8_cut(kMixed, bytes), cut) << bytes;
  // Ill-formed: a run of continuation bytes longer than any character is cut at the limit.
  EXPECT_EQ(utf8_cut("ab\x80\x80\x80\x80\x80", 6), "ab\x80\x80\x80\x80");
  EXPECT_EQ(utf8_cut("\x80\x80\x80", 2), "\x80\x80");
}

}  // namespace
}  // namespace velmora

/*
 * Tests Version::parse and comparison. Dotted whole-number parts compare numerically, missing
 * trailing parts count as zero and leading zeros are ignored, while prefixes, suffixes, empty
 * parts, spaces, signs, too many parts and an overlong part are refused.
 */
#include "update/version.hpp"

#include <gtest/gtest.h>

namespace velmora::update {
namespace {

Version v(std::string_view text) {
  auto parsed = Version::parse(text);
  EXPECT_TRUE(parsed.ok()) << text;
  // On a failed parse, the failure has already been recorded and "0" stands in, so the comparison
  // can still run.
  return parsed.ok() ? *parsed : *Version::parse("0");
}

TEST(Version, ComparesPartsAsNumbers) {
  struct Case {
    const char* older;
    const char* newer;
  };
  const Case cases[] = {
      {"0.2.9", "0.2.10"}, {"0.2.8", "0.3.0"}, {"0.9.99", "1.0.0"}, {"1.2", "1.2.1"}, {"09.1", "10.0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.older) + " < " + c.newer);
    // Both directions are checked, so operator< and operator> are each exercised.
    EXPECT_LT(v(c.older), v(c.newer));
    EXPECT_GT(v(c.newer), v(c.older));
  }
  EXPECT_EQ(v("1.0"), v("1.0.0"));
  EXPECT_EQ(v("0.2.08"), v("0.2.8"));
}

TEST(Version, RefusesWhatIsNotAVersionNumber) {
  for (const char* text : {"", "1.", ".1", "1..2", "v1.2", "1.2.3-beta", "1.2.3.4.5", "1.2 ", "1234567890.0", "-1"})
    EXPECT_FALSE(Version::parse(text).ok()) << text;
}

}  // namespace
}  // namespace velmora::update

#include <gtest/gtest.h>

#include "util/strict_json.hpp"

namespace velmora {
namespace {

TEST(StrictJson, AcceptsAndRefuses) {
  struct Case {
    std::string text;
    bool ok;
  };
  const Case cases[] = {
      {R"({"a":1,"b":[1,2]})", true},
      {" \n{\"a\":{\"a\":1}}\t", true},
      {R"({"a":1,"a":2})", false},
      {R"({"x":{"k":1,"k":2}})", false},
      {"\xEF\xBB\xBF{}", false},
      {"{\"a\":\"\xC3\x28\"}", false},
      {R"({"a":1} x)", false},
      {R"({"a":1,})", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_strict_json(c.text).ok(), c.ok) << c.text;
}

TEST(StrictJson, KeepsValues) {
  auto v = parse_strict_json(R"({"n":18446744073709551615,"s":"é","a":[null,true]})");
  ASSERT_TRUE(v.ok());
  EXPECT_EQ((*v)["n"].get<std::uint64_t>(), 18446744073709551615ULL);
  EXPECT_EQ((*v)["s"], "é");
  EXPECT_EQ((*v)["a"].size(), 2u);
}

}  // namespace
}  // namespace velmora

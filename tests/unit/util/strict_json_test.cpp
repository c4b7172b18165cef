#include <gtest/gtest.h>

#include "util/strict_json.hpp"

namespace velmora {
namespace {

// `depth` arrays, one inside the other.
std::string nested_arrays(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// `depth` containers alternating object and array: {"k":[{"k":[...]}]}.
std::string nested_mixed(std::size_t depth) {
  std::string open, close;
  for (std::size_t i = 0; i < depth; ++i) {
    open += i % 2 ? "[" : "{\"k\":";
    close.insert(0, i % 2 ? "]" : "}");
  }
  return open + "1" + close;
}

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
      {nested_arrays(max_json_depth), true},
      {nested_mixed(max_json_depth), true},
      {"[" + nested_arrays(max_json_depth - 1) + "," + nested_arrays(max_json_depth - 1) + "]", true},
      {nested_arrays(max_json_depth + 1), false},
      {nested_mixed(max_json_depth + 1), false},
      {R"({"expire":)" + nested_arrays(60000) + "}", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 80));
    EXPECT_EQ(parse_strict_json(c.text).ok(), c.ok);
    EXPECT_EQ(parse_strict_ordered_json(c.text).ok(), c.ok);
  }
}

// The rule broken first is the one named, and nesting is refused where it crosses the limit, before
// the rest of the text is looked at: a 10 MB file that only opens arrays costs no more than 129 bytes.
TEST(StrictJson, NamesTheRuleBroken) {
  const std::string too_deep = "nested deeper than 128 levels";
  const std::pair<std::string, std::string> cases[] = {
      {nested_arrays(max_json_depth + 1), too_deep},
      {std::string(max_json_depth + 1, '[') + "\xFF garbage", too_deep},
      {std::string(10'000'000, '['), too_deep},
      {R"({"x":{"k":1,"k":2}})", R"(duplicate key "k")"},
      {"\xEF\xBB\xBF{}", "byte-order mark before the JSON value"},
  };
  for (const auto& [text, error] : cases) {
    SCOPED_TRACE(text.substr(0, 80));
    auto parsed = parse_strict_json(text);
    ASSERT_FALSE(parsed.ok());
    EXPECT_EQ(parsed.error(), error);
  }
}

TEST(StrictJson, KeepsValues) {
  auto v = parse_strict_json(R"({"n":18446744073709551615,"s":"é","a":[null,true]})");
  ASSERT_TRUE(v.ok());
  EXPECT_EQ((*v)["n"].get<std::uint64_t>(), 18446744073709551615ULL);
  EXPECT_EQ((*v)["s"], "é");
  EXPECT_EQ((*v)["a"].size(), 2u);
}

TEST(StrictJson, OrderedKeepsMemberOrder) {
  const std::string text = R"({"z":1,"a":{"y":[2,{"c":3,"b":4}],"x":null},"m":"é"})";
  auto v = parse_strict_ordered_json(text);
  ASSERT_TRUE(v.ok());
  EXPECT_EQ(v->dump(), text);
}

}  // namespace
}  // namespace velmora

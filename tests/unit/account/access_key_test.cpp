/*
 * Tests decoding and encoding of access keys, the token rule and the access_key command. A short
 * key is the trimmed token itself. A long key is "vo1." plus base64url of JSON holding the token
 * and share links, either as an object with members k and l or as a two-element array. Each table
 * case decodes with test_link_check and expects a Bundle or the invalid-token error. The command
 * tests run access_key on CredentialStorage over a file store in a temporary directory.
 */
#include "account/access_key.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "account/access_key_command.hpp"
#include "util/text.hpp"
#include "support/temp_dir.hpp"

namespace velmora::account {
namespace {

const std::string L1 = "vless://11111111-1111-1111-1111-111111111111@a.example:443?security=reality#A";
const std::string L2 = "hy2://secret@b.example:443#B";
const std::string BAD = "vless://broken";

// Stands in for the share-link parser: what matters here is which links the decoder keeps.
bool test_link_check(std::string_view link) {
  return link != BAD && (link.starts_with("vless://") || link.starts_with("hy2://"));
}

// Builds a long key from raw JSON text, so cases can carry JSON that encode_access_key would never
// write.
std::string long_key(std::string_view json_text) { return "vo1." + base64url_encode(json_text); }

// JSON text padded with trailing white space to a length of 3n + remainder.
std::string padded(std::string json_text, std::size_t remainder) {
  while (json_text.size() % 3 != remainder) json_text += ' ';
  // The loop appends spaces until size % 3 equals remainder. A 10-byte text with remainder 0 grows
  // to 12, and with remainder 1 it stays at 10. Spaces are JSON white space, so the text still
  // parses.
  return json_text;
}

// A key whose base64 ends in a partial group with a non-zero value in its unused bits.
std::string with_dirty_tail(std::string_view json_text) {
  // With remainder 1 the last byte is encoded alone in two characters. The second carries 4 unused
  // bits that a clean encoding leaves zero.
  std::string encoded = base64url_encode(padded(std::string(json_text), 1));
  static const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  // A clean last character has an alphabet index that is a multiple of 16, so adding 1 stays
  // inside the alphabet and sets the lowest unused bit; for example, "Q" at index 16 becomes "R".
  encoded.back() = alphabet[alphabet.find(encoded.back()) + 1];
  return "vo1." + encoded;
}

// name becomes the gtest parameter name, so each must be unique and made of letters, digits and
// underscores.
struct DecodeCase {
  const char* name;
  std::string text;
  std::optional<Bundle> expected;  // none: InvalidToken
};

class DecodeAccessKey : public testing::TestWithParam<DecodeCase> {};

TEST_P(DecodeAccessKey, Table) {
  const DecodeCase& c = GetParam();
  auto got = decode_access_key(c.text, test_link_check);
  if (c.expected) {
    ASSERT_TRUE(got.ok()) << got.error().debug();
    EXPECT_EQ(*got, *c.expected);
  } else {
    ASSERT_FALSE(got.ok());
    // Every rejected case must give the one invalid-token error with the same user message.
    EXPECT_EQ(got.error(), AppError::invalid_token());
    EXPECT_EQ(got.error().message(), "That access key isn't valid. Check you copied all of it.");
  }
}

// object_b64 has no prefix, so cases can splice padding, a line break or standard-alphabet
// characters into its base64.
const std::string object_key = R"({"k":"tok","l":[")" + L1 + R"(",")" + L2 + R"("]})";
const std::string object_b64 = base64url_encode(object_key);

// Short keys are trimmed and keep at most 2048 characters; "." and ".." fail, "..." passes, and
// capital "VO1." stays a short key. Long keys allow one or two "=" and keep only accepted links.
// They fail on a repeated token, no remaining link, a link with a leading space, trailing text, a
// byte order mark, invalid UTF-8, length 4n+1 or dirty tail bits.
INSTANTIATE_TEST_SUITE_P(
    Keys, DecodeAccessKey,
    testing::Values(
        // Short keys.
        DecodeCase{"short", "abc-DEF_012.=", Bundle{"abc-DEF_012.=", {}}},
        DecodeCase{"short_trimmed", " \t\r\nabc \n", Bundle{"abc", {}}},
        DecodeCase{"short_trimmed_unicode_space",
                   "\xC2\xA0"
                   "abc\xE3\x80\x80",
                   Bundle{"abc", {}}},
        DecodeCase{"short_max_length", std::string(2048, 'a'), Bundle{std::string(2048, 'a'), {}}},
        DecodeCase{"short_too_long", std::string(2049, 'a'), std::nullopt}, DecodeCase{"empty", "", std::nullopt},
        DecodeCase{"blank", " \t\n", std::nullopt}, DecodeCase{"inner_space", "ab c", std::nullopt},
        DecodeCase{"plus", "ab+c", std::nullopt}, DecodeCase{"slash", "ab/c", std::nullopt},
        DecodeCase{"colon", "ab:c", std::nullopt}, DecodeCase{"non_ascii", "t\xC3\xB6ken", std::nullopt},
        DecodeCase{"single_dot", ".", std::nullopt}, DecodeCase{"two_dots", "..", std::nullopt},
        DecodeCase{"three_dots_are_a_token", "...", Bundle{"...", {}}},
        DecodeCase{"prefix_in_capitals_is_a_short_key", "VO1." + object_b64, Bundle{"VO1." + object_b64, {}}},
        // Long keys.
        DecodeCase{"object", long_key(object_key), Bundle{"tok", {L1, L2}}},
        DecodeCase{"object_members_reversed", long_key(R"({"l":[")" + L1 + R"("],"k":"tok"})"), Bundle{"tok", {L1}}},
        DecodeCase{"object_extra_nested_member",
                   long_key(R"({"k":"tok","x":{"a":[1,{"b":null}]},"y":[true],"l":[")" + L1 + R"("]})"),
                   Bundle{"tok", {L1}}},
        DecodeCase{"json_white_space_around", long_key(" \t\r\n" + object_key + "\n "), Bundle{"tok", {L1, L2}}},
        DecodeCase{"array", long_key(R"(["tok",[")" + L1 + R"("]])"), Bundle{"tok", {L1}}},
        DecodeCase{"array_token_only", long_key(R"(["tok"])"), std::nullopt},
        DecodeCase{"array_three_elements", long_key(R"(["tok",[")" + L1 + R"("],1])"), std::nullopt},
        DecodeCase{"array_empty", long_key("[]"), std::nullopt},
        DecodeCase{"padding_one", long_key(object_key) + "=", Bundle{"tok", {L1, L2}}},
        DecodeCase{"padding_two", long_key(object_key) + "==", Bundle{"tok", {L1, L2}}},
        DecodeCase{"key_with_surrounding_space", "\n " + long_key(object_key) + " \t", Bundle{"tok", {L1, L2}}},
        DecodeCase{"token_trimmed", long_key(R"({"k":"  tok\t","l":[")" + L1 + R"("]})"), Bundle{"tok", {L1}}},
        DecodeCase{"links_partly_parse", long_key(R"({"k":"tok","l":[")" + BAD + R"(",")" + L2 + R"("]})"),
                   Bundle{"tok", {L2}}},
        DecodeCase{"link_kept_untrimmed", long_key(R"({"k":"tok","l":[" )" + L1 + R"("]})"), std::nullopt},
        DecodeCase{"no_links_member", long_key(R"({"k":"tok"})"), std::nullopt},
        DecodeCase{"empty_links", long_key(R"({"k":"tok","l":[]})"), std::nullopt},
        DecodeCase{"no_link_parses", long_key(R"({"k":"tok","l":[")" + BAD + R"("]})"), std::nullopt},
        DecodeCase{"token_repeated", long_key(R"({"k":"tok","k":"tok","l":[")" + L1 + R"("]})"), std::nullopt},
        DecodeCase{"token_missing", long_key(R"({"l":[")" + L1 + R"("]})"), std::nullopt},
        DecodeCase{"token_null", long_key(R"({"k":null,"l":[")" + L1 + R"("]})"), std::nullopt},
        DecodeCase{"token_number", long_key(R"({"k":5,"l":[")" + L1 + R"("]})"), std::nullopt},
        DecodeCase{"token_invalid", long_key(R"({"k":"to/k","l":[")" + L1 + R"("]})"), std::nullopt},
        DecodeCase{"token_dot_segment", long_key(R"({"k":"..","l":[")" + L1 + R"("]})"), std::nullopt},
        DecodeCase{"links_null", long_key(R"({"k":"tok","l":null})"), std::nullopt},
        DecodeCase{"links_object", long_key(R"({"k":"tok","l":{}})"), std::nullopt},
        DecodeCase{"link_not_a_string", long_key(R"({"k":"tok","l":[")" + L1 + R"(",1]})"), std::nullopt},
        DecodeCase{"json_scalar", long_key(R"("tok")"), std::nullopt},
        DecodeCase{"trailing_text", long_key(object_key + "x"), std::nullopt},
        DecodeCase{"byte_order_mark", long_key("\xEF\xBB\xBF" + object_key), std::nullopt},
        DecodeCase{"bad_utf8_in_string", long_key(R"({"k":"tok","x":"\xFF","l":[")" + L1 + R"("]})"), std::nullopt},
        DecodeCase{"prefix_alone", "vo1.", std::nullopt}, DecodeCase{"prefix_and_padding", "vo1.===", std::nullopt},
        DecodeCase{"padding_inside", "vo1." + object_b64.substr(0, 8) + "=" + object_b64.substr(8), std::nullopt},
        DecodeCase{"line_break_inside", "vo1." + object_b64.substr(0, 8) + "\n" + object_b64.substr(8), std::nullopt},
        DecodeCase{"standard_alphabet", "vo1." + object_b64.substr(0, 8) + "+/" + object_b64.substr(8), std::nullopt},
        DecodeCase{"length_4n_plus_1", long_key(padded(object_key, 0)) + "A", std::nullopt},
        DecodeCase{"clean_tail_bits", long_key(padded(object_key, 1)), Bundle{"tok", {L1, L2}}},
        DecodeCase{"dirty_tail_bits", with_dirty_tail(object_key), std::nullopt}),
    [](const testing::TestParamInfo<DecodeCase>& info) { return std::string(info.param.name); });

TEST(AccessKey, EncodesCompactJsonWithoutPadding) {
  // The links carry a quote, non-ASCII bytes and a newline; the quote and newline must come out
  // escaped and the bytes unchanged.
  std::string key = encode_access_key("tok", {"vless://a/b?x=\"q\"#\xC3\xA9", "line\nbreak"});
  ASSERT_TRUE(key.starts_with("vo1."));
  EXPECT_EQ(key.find('='), std::string::npos);
  auto json_text = base64url_decode(key.substr(4));
  ASSERT_TRUE(json_text);
  EXPECT_EQ(*json_text, R"({"k":"tok","l":["vless://a/b?x=\"q\"#)"
                        "\xC3\xA9"
                        R"(","line\nbreak"]})");
}

TEST(AccessKey, RoundTripsKeepTokenAndParsableLinksInOrder) {
  // The sets cover reversed order, BAD between two good links (which decoding drops), and a link
  // with non-ASCII bytes, a quote and a backslash.
  const std::vector<std::vector<std::string>> link_sets = {
      {L1}, {L2, L1}, {L1, BAD, L2}, {L1 + "\xE2\x9C\x93\"\\", L2}};
  for (const auto& links : link_sets) {
    auto decoded = decode_access_key(encode_access_key("Tok-1_2.=", links), test_link_check);
    ASSERT_TRUE(decoded.ok());
    std::vector<std::string> parsable;
    for (const auto& l : links)
      if (test_link_check(l)) parsable.push_back(l);
    EXPECT_EQ(*decoded, (Bundle{"Tok-1_2.=", parsable}));
  }
}

TEST(AccessKey, TokenRule) {
  EXPECT_TRUE(is_valid_token("a"));
  // The 2048 limit is on length, and a token made only of "=" is allowed.
  EXPECT_TRUE(is_valid_token(std::string(2048, '=')));
  EXPECT_FALSE(is_valid_token(std::string(2049, 'a')));
  EXPECT_FALSE(is_valid_token(" abc"));  // checked as given: callers trim first
  // Built with an explicit length so the embedded NUL stays in the string and must be rejected.
  EXPECT_FALSE(is_valid_token(std::string("a\0b", 3)));
}

class AccessKeyCommand : public testing::Test {
 protected:
  test::TempDir dir;
  platform::FileCredentialStore store{dir.path() / "store"};
  CredentialStorage storage{store, dir.path() / "app", [](std::string_view) {}};
};

TEST_F(AccessKeyCommand, NotSignedInWithoutToken) {
  auto key = access_key(storage);
  ASSERT_FALSE(key.ok());
  EXPECT_EQ(key.error().message(), "not signed in");
}

TEST_F(AccessKeyCommand, BareTokenWithoutLinks) {
  ASSERT_TRUE(storage.store_key("tok").ok());
  // With no links stored, the command returns the bare token instead of a long key.
  EXPECT_EQ(*access_key(storage), "tok");
}

TEST_F(AccessKeyCommand, LongKeyWithEveryStoredLinkUnfiltered) {
  ASSERT_TRUE(storage.store_key("tok").ok());
  // BAD is stored as well: access_key copies the stored links without checking them, and only
  // decoding drops BAD.
  ASSERT_TRUE(storage.save_links({L1, BAD}).ok());
  auto key = access_key(storage);
  ASSERT_TRUE(key.ok());
  EXPECT_EQ(*key, encode_access_key("tok", {L1, BAD}));
  EXPECT_EQ(*decode_access_key(*key, test_link_check), (Bundle{"tok", {L1}}));
}

TEST_F(AccessKeyCommand, CredentialsErrorIsReturned) {
  // Making the store refuse Open must surface as an error of kind Credentials.
  store.refuse(platform::CredentialOp::Open);
  auto key = access_key(storage);
  ASSERT_FALSE(key.ok());
  EXPECT_EQ(key.error().kind(), ErrorKind::Credentials);
}

}  // namespace
}  // namespace velmora::account

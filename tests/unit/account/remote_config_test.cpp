/*
 * Checks how a remote configuration is accepted. read_remote_config parses a record given as a
 * JSON object or a positional array, and validate_notice bounds the notice id and texts.
 * decode_base64_text turns padded base64 into UTF-8 text, and check_signed_config verifies a
 * minisign signature against a built-in key before reading and validating the body. The
 * SignedConfig fixture owns two signers, one for configuration and one for updates, with their
 * base64 public keys, so a test can sign a body and check it against either key. Each table
 * compares the empty string for success or the exact error text.
 */
#include "account/remote_config.hpp"
#include "util/text.hpp"

#include <gtest/gtest.h>

#include "support/test_signer.hpp"

namespace velmora::account {
namespace {

// Builds strings at and just past the length limits, where a piece may be a multi-byte character.
std::string repeat(std::string_view piece, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += piece;
  return out;
}

// The reader's verdict: "" for a record, else its error.
std::string read_error(std::string_view body) {
  auto config = read_remote_config(body);
  return config ? "" : config.error();
}

// The object form ignores unknown keys and rewrites panel_ip to its compressed lowercase form. The
// array form takes panel, issued, panel_ip and probe_key by position, leaving null or absent
// members empty.
TEST(RemoteConfig, ReadsTheRecord) {
  auto full = read_remote_config(
      R"({"panel":"https://p.example/","issued":9,"panel_ip":"2001:DB8:0:0::1","probe_key":"pk","extra":[1],)"
      R"("notice":{"id":"n1","text":{"ru":"привет","en":"hi"},"until":null}})");
  ASSERT_TRUE(full) << full.error();
  EXPECT_EQ(full->panel, "https://p.example/");
  EXPECT_EQ(full->issued, 9u);
  EXPECT_EQ(full->panel_ip, "2001:db8::1");
  EXPECT_EQ(full->probe_key, "pk");
  ASSERT_TRUE(full->notice);
  // text is an ordered map, so its first key is en whatever the order in the JSON.
  EXPECT_EQ(full->notice->text.begin()->first, "en");

  auto as_array = read_remote_config(R"(["https://p.example/",9,"10.0.0.1",null])");
  ASSERT_TRUE(as_array) << as_array.error();
  EXPECT_EQ(as_array->panel_ip, "10.0.0.1");
  EXPECT_FALSE(as_array->probe_key);
  EXPECT_FALSE(as_array->notice);

  struct Case {
    std::string body;
    bool ok;
  };
  const Case cases[] = {
      {R"({"panel":"https://p/","issued":0})", true},
      {R"({"panel":"https://p/","issued":18446744073709551615})", true},
      {R"({"panel":"https://p/"})", false},
      {R"({"issued":1})", false},
      {R"({"panel":"https://p/","issued":-1})", false},
      {R"({"panel":"https://p/","issued":1.5})", false},
      {R"({"panel":"https://p/","issued":18446744073709551616})", false},
      {R"({"panel":"https://p/","issued":1,"issued":2})", false},
      {R"({"panel":"https://p/","issued":1,"panel_ip":"panel.example"})", false},
      {R"({"panel":"https://p/","issued":1,"panel_ip":"010.0.0.1"})", false},
      {R"({"panel":"https://p/","issued":1,"probe_key":5})", false},
      {R"({"panel":"https://p/","issued":1,"notice":{"text":{"en":"x"}}})", false},
      {R"({"panel":"https://p/","issued":1} {})", false},
      {R"(["https://p/",1,null,null,null,6])", false},
      {R"("https://p/")", false},
      {"not json", false},
  };
  // read_error runs again only when the expectation fails, to print the error.
  for (const auto& c : cases) EXPECT_EQ(read_error(c.body).empty(), c.ok) << c.body << ": " << read_error(c.body);
}

// Text length counts characters: 400 of 日, 1200 bytes, pass and one more fails, in any language.
// The id limit differs: 63 a plus é is 64 characters but 65 bytes, and it is refused. English text
// must exist and not be whitespace alone, counting the ideographic space.
TEST(RemoteConfig, ValidatesTheNotice) {
  const std::string en_limit = repeat("日", 400);
  struct Case {
    std::string id;
    std::map<std::string, std::string> text;
    std::string expected;
  };
  const Case cases[] = {
      {"n", {{"en", "Hello"}}, ""},
      {repeat("a", 64), {{"en", en_limit}, {"ru", repeat("я", 400)}}, ""},
      {"", {{"en", "Hello"}}, "notice id must be 1-64 characters"},
      {repeat("a", 65), {{"en", "Hello"}}, "notice id must be 1-64 characters"},
      {repeat("a", 63) + "é", {{"en", "Hello"}}, "notice id must be 1-64 characters"},
      {"n", {{"ru", "Привет"}}, "notice needs English text"},
      {"n", {{"en", " \t\u3000"}}, "notice needs English text"},
      {"n", {{"en", en_limit + "x"}}, "notice text is limited to 400 characters"},
      {"n", {{"en", "Hello"}, {"de", repeat("ß", 401)}}, "notice text is limited to 400 characters"},
  };
  for (const auto& c : cases) {
    auto valid = validate_notice(Notice{c.id, c.text, std::nullopt});
    EXPECT_EQ(valid ? "" : valid.error(), c.expected) << c.id.size() << " " << c.text.begin()->first;
  }
}

// Surrounding ASCII and Unicode whitespace is trimmed. Missing or malformed padding, inner spaces
// and characters outside the standard alphabet all give one message. The decoded bytes must be
// valid UTF-8. A sequence cut off at the end is reported as incomplete, and a bad one elsewhere
// gives its length and starting index.
TEST(RemoteConfig, DecodesBase64Text) {
  struct Case {
    std::string text;
    std::string expected;  // the decoded text, or "!" followed by the error
  };
  const Case cases[] = {
      {"aGVsbG8=", "hello"},
      {" \n aGVsbG8=\n", "hello"},
      {"\u00a0aGVsbG8=\u2028", "hello"},
      {"aGVsbG8", "!bad base64: invalid character, padding or length"},
      {"aGVsbG9=", "!bad base64: invalid character, padding or length"},
      {"aGV sbG8=", "!bad base64: invalid character, padding or length"},
      {"aGVsbG8_", "!bad base64: invalid character, padding or length"},
      {test::base64("ok\xC3"), "!incomplete utf-8 byte sequence from index 2"},
      {test::base64("ab\xE2\x82"), "!incomplete utf-8 byte sequence from index 2"},
      {test::base64("a\xFFz"), "!invalid utf-8 sequence of 1 bytes from index 1"},
      {test::base64("a\xE2\x82z"), "!invalid utf-8 sequence of 2 bytes from index 1"},
      {test::base64("\xF0\x9F\x98z"), "!invalid utf-8 sequence of 3 bytes from index 0"},
      {test::base64("\xED\xA0\x80"), "!invalid utf-8 sequence of 1 bytes from index 0"},
      {test::base64("\xC0\xAF"), "!invalid utf-8 sequence of 1 bytes from index 0"},
  };
  for (const auto& c : cases) {
    auto decoded = velmora::decode_base64_text(c.text);
    EXPECT_EQ(decoded ? *decoded : "!" + decoded.error(), c.expected) << c.text;
  }
}

// Fresh signers per test, so keys made in one test never verify another test's signatures.
class SignedConfig : public ::testing::Test {
 protected:
  test::TestSigner config_signer;
  test::TestSigner update_signer;
  // Keys are kept as the base64 of the signer's public key text, the form check_signed_config
  // takes for both keys.
  const std::string config_key = test::base64(config_signer.public_key_text());
  const std::string update_key = test::base64(update_signer.public_key_text());

  // The check's verdict for a body signed by `signer` (the signature file as the site serves it).
  std::string verdict(const std::string& body, const test::TestSigner& signer, const std::string& key,
                      const std::string& other_key) {
    auto checked = check_signed_config(body, test::base64(signer.sign(body)), key, other_key);
    return checked ? "" : checked.error();
  }
  // Signs with the configuration signer and checks against the configuration key, with the update
  // key as the one it must differ from.
  std::string verdict(const std::string& body) { return verdict(body, config_signer, config_key, update_key); }
};

TEST_F(SignedConfig, RefusesEachFailingStep) {
  const std::string good = R"({"panel":"https://p.example/","issued":3})";
  const std::string sig = test::base64(config_signer.sign(good));
  // A trusted comment long enough that the file's base64 needs padding.
  std::string padded = test::base64(config_signer.sign(good, "c"));
  // Base64 length cycles with input length mod 3, so at most a few longer comments reach one whose
  // encoding ends in '='.
  for (std::string comment = "cc"; !padded.ends_with('='); comment += "c")
    padded = test::base64(config_signer.sign(good, comment));
  struct Case {
    const char* name;
    std::string body;
    std::string signature;
    std::string key;
    std::string expected;
  };
  const Case cases[] = {
      {"good", good, sig, config_key, ""},
      {"signature file with a final line feed", good, sig + "\n", config_key, ""},
      {"body changed after signing", good + " ", sig, config_key, "signature doesn't match"},
      {"signed by the update key", good, test::base64(update_signer.sign(good)), config_key, "signature doesn't match"},
      {"legacy signature", good, test::base64(config_signer.sign(good, "c", false)), config_key,
       "signature doesn't match"},
      {"unsigned", good, "", config_key, "signature: not a minisign signature"},
      {"signature not base64", good, config_signer.sign(good), config_key,
       "bad base64: invalid character, padding or length"},
      {"signature without its padding", good, padded.substr(0, padded.find('=')), config_key,
       "bad base64: invalid character, padding or length"},
      {"signature of invalid UTF-8", good, "\xFF\xFE", config_key, "bad base64: invalid character, padding or length"},
      {"no key built in", good, sig, "", "public key: not a minisign public key"},
      {"the update key built in as the configuration key", good, test::base64(update_signer.sign(good)), update_key,
       "public key: the configuration key is the update key"},
  };
  for (const auto& c : cases) {
    // Every row passes the real update key, so the last row is refused because the built-in key
    // equals it.
    auto checked = check_signed_config(c.body, c.signature, c.key, update_key);
    EXPECT_EQ(checked ? "" : checked.error(), c.expected) << c.name;
  }
}

// A matching signature does not end the check: the body is still read, the panel must be an https
// URL with a usable port, and notice rules apply.
TEST_F(SignedConfig, ChecksTheContentAfterTheSignature) {
  struct Case {
    std::string body;
    std::string expected;
  };
  const Case cases[] = {
      {R"({"panel":"https://p.example/","issued":3,"notice":{"id":"n","text":{"en":"Hi"}}})", ""},
      {R"({"panel":"https://p.example/"})", "config: missing issued"},
      {"{\"panel\":", "config: "},
      {R"({"panel":"http://p.example/","issued":3})", "panel address must be https"},
      {R"({"panel":"ftp://p.example/","issued":3})", "panel address must be https"},
      {R"({"panel":"mailto:admin@p.example","issued":3})", "panel address must be https"},
      {R"({"panel":"https://p.example:0/","issued":3})", "panel address: "},
      {R"({"panel":"p.example/path","issued":3})", "panel address: "},
      {R"({"panel":"https://p.example/","issued":3,"notice":{"id":"n","text":{"ru":"Привет"}}})",
       "notice needs English text"},
  };
  for (const auto& c : cases) {
    std::string got = verdict(c.body);
    // A row ending in ': ' pins only the prefix; the rest is the reader's or URL parser's own text
    // and need only be non-empty.
    if (c.expected.ends_with(": "))
      EXPECT_TRUE(got.starts_with(c.expected) && got.size() > c.expected.size()) << c.body << " gave " << got;
    else
      EXPECT_EQ(got, c.expected) << c.body;
  }
}

}  // namespace
}  // namespace velmora::account

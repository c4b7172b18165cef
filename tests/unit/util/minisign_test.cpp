/*
 * Tests the minisign key and signature readers and verify against signatures from the test signer,
 * against hand-damaged copies of them and, when it is installed, against the minisign tool itself.
 * outcome folds reading and verifying into one string, prefixed by the step that failed, so each
 * case is a single expected text. The other helpers work on one line of a text at a time:
 * with_line swaps a line, line_of takes one, and decoded base64-decodes one with libsodium.
 */
#include "util/minisign.hpp"

#include <gtest/gtest.h>
#include <sodium.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>

#include "support/files.hpp"
#include "support/temp_dir.hpp"
#include "support/test_signer.hpp"

namespace velmora {
namespace {

using minisign::Legacy;

const std::string kMessage = "{\"panel\":\"https://panel.example/\",\"issued\":7}";

// The n-th line of a text (without its line feed) replaced.
std::string with_line(const std::string& text, std::size_t n, const std::string& replacement) {
  std::istringstream in(text);
  std::string line, out;
  // Every output line ends in "\n", even when the input's last line did not. Example:
  // with_line("a\nb", 1, "c") gives "a\nc\n", and an n past the end changes nothing but the final
  // line feed.
  for (std::size_t i = 0; std::getline(in, line); ++i) out += (i == n ? replacement : line) + "\n";
  return out;
}

std::string line_of(const std::string& text, std::size_t n) {
  std::istringstream in(text);
  std::string line;
  for (std::size_t i = 0; i <= n; ++i) std::getline(in, line);
  return line;
}

std::string decoded(const std::string& line) {
  // Decoding never yields more bytes than the text has characters, so the buffer is large enough;
  // length reports how many bytes were actually written. It is used only on lines the test knows
  // decode.
  std::string out(line.size(), '\0');
  std::size_t length = 0;
  sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), line.data(), line.size(), nullptr,
                    &length, nullptr, sodium_base64_VARIANT_ORIGINAL);
  out.resize(length);
  return out;
}

// Verifies `signature` of `message` against the signer's key; the verifier's error text, or "" when it passed.
std::string outcome(const std::string& key_text, const std::string& signature_text, const std::string& message,
                    Legacy legacy = Legacy::Refused) {
  auto key = minisign::read_public_key(key_text);
  // The key is read first, then the signature, then verify runs, so the first failing step names
  // the error.
  if (!key) return "key: " + key.error();
  auto signature = minisign::read_signature(signature_text);
  if (!signature) return "signature: " + signature.error();
  auto verified = minisign::verify(*key, *signature, message, legacy);
  return verified ? "" : verified.error();
}

TEST(Minisign, VerifiesWhatTheKeySignedAndNothingElse) {
  test::TestSigner signer;
  test::TestSigner other;
  const std::string key = signer.public_key_text();
  const std::string good = signer.sign(kMessage);

  // Another key's signature line, carrying this key's id: only the signature itself can refuse it.
  std::string forged_line = decoded(line_of(other.sign(kMessage), 1));
  // Bytes 2 to 9 of the other signer's decoded signature line are overwritten with the same bytes
  // from the good line; bytes 0 and 1, the algorithm marker, are kept.
  forged_line.replace(2, 8, decoded(line_of(good, 1)).substr(2, 8));
  const std::string forged = with_line(other.sign(kMessage), 1, test::base64(forged_line));

  struct Case {
    const char* name;
    std::string signature;
    std::string message;
    Legacy legacy;
    std::string expected;
  };
  // A missing final line feed and CR before line feeds are both accepted. A signature by another
  // key is caught by its id, while the forged one passes that check and fails only on the
  // signature itself. The trusted comment is covered by the global signature.
  const Case cases[] = {
      {"good", good, kMessage, Legacy::Refused, ""},
      {"good without a final line feed", good.substr(0, good.size() - 1), kMessage, Legacy::Refused, ""},
      {"good with CRLF lines", with_line(with_line(good, 0, line_of(good, 0) + "\r"), 2, line_of(good, 2) + "\r"),
       kMessage, Legacy::Refused, ""},
      {"message changed by one byte", good, kMessage + " ", Legacy::Refused, "signature doesn't verify"},
      {"empty message", good, "", Legacy::Refused, "signature doesn't verify"},
      {"trusted comment changed", with_line(good, 2, "trusted comment: timestamp:1700000001"), kMessage,
       Legacy::Refused, "trusted comment doesn't verify"},
      {"signed by another key", other.sign(kMessage), kMessage, Legacy::Refused, "signed by another key"},
      {"another key under this key's id", forged, kMessage, Legacy::Refused, "signature doesn't verify"},
      {"legacy form refused", signer.sign(kMessage, "c", false), kMessage, Legacy::Refused,
       "legacy signatures are refused"},
      {"legacy form where allowed", signer.sign(kMessage, "c", false), kMessage, Legacy::Accepted, ""},
      {"legacy form over another message", signer.sign(kMessage, "c", false), kMessage + "x", Legacy::Accepted,
       "signature doesn't verify"},
  };
  // On failure, the case name is printed next to the mismatched text.
  for (const auto& c : cases) EXPECT_EQ(outcome(key, c.signature, c.message, c.legacy), c.expected) << c.name;
}

TEST(Minisign, RefusesMalformedTexts) {
  test::TestSigner signer;
  const std::string key = signer.public_key_text();
  const std::string good = signer.sign(kMessage);
  const std::string sig_line = line_of(good, 1);
  const std::string global_line = line_of(good, 3);
  const std::string key_line = line_of(key, 1);

  // The last base64 digit before the "=" with its lowest bit set: that bit carries no data, so the
  // text is the same bytes written non-canonically.
  const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  // The line must end in a single '=', so the digit before it is the last one carrying data.
  ASSERT_EQ(sig_line.back(), '=');
  std::string noncanonical = sig_line;
  char& last = noncanonical[noncanonical.size() - 2];
  // XOR 1 on the digit's index flips its lowest bit; for example 'A' at index 0 becomes 'B' at
  // index 1.
  last = alphabet[alphabet.find(last) ^ 1];

  struct Case {
    const char* name;
    std::string key;
    std::string signature;
    std::string expected;
  };
  const Case cases[] = {
      {"padding missing", key, with_line(good, 1, sig_line.substr(0, sig_line.size() - 1)),
       "signature: malformed signature line"},
      {"a character outside the alphabet", key, with_line(good, 1, "*" + sig_line.substr(1)),
       "signature: malformed signature line"},
      {"white space inside the line", key, with_line(good, 1, " " + sig_line), "signature: malformed signature line"},
      {"non-canonical trailing bits", key, with_line(good, 1, noncanonical), "signature: malformed signature line"},
      {"signature line too short", key, with_line(good, 1, test::base64(std::string(73, 'E'))),
       "signature: unexpected length of the signature line"},
      {"unknown algorithm", key, with_line(good, 1, test::base64("EX" + decoded(sig_line).substr(2))),
       "signature: unsupported signature algorithm"},
      {"global signature malformed", key, with_line(good, 3, global_line.substr(1)),
       "signature: malformed global signature line"},
      {"trusted comment line missing its prefix", key, with_line(good, 2, "timestamp:1700000000"),
       "signature: not a minisign signature"},
      {"three lines", key, good.substr(0, good.rfind('\n', good.size() - 2) + 1),
       "signature: not a minisign signature"},
      {"empty signature", key, "", "signature: not a minisign signature"},
      {"global signature line empty", key, with_line(good, 3, ""),
       "signature: unexpected length of the global signature line"},
      {"key line malformed", with_line(key, 1, key_line.substr(0, 10)), good, "key: malformed key line"},
      {"key line empty", with_line(key, 1, ""), good, "key: unexpected length of the key line"},
      {"key without its comment line", key_line + "\n", good, "key: not a minisign public key"},
      {"key of another algorithm", with_line(key, 1, test::base64("Xd" + decoded(key_line).substr(2))), good,
       "key: unsupported key algorithm"},
  };
  for (const auto& c : cases) EXPECT_EQ(outcome(c.key, c.signature, kMessage), c.expected) << c.name;
}

// The minisign tool's own files, so the verifier is not only checked against the test signer.
TEST(Minisign, ReadsWhatTheMinisignToolWrites) {
  // The test is skipped when the shell cannot find a minisign executable; std::system returns the
  // shell's exit status.
  if (std::system("command -v minisign >/dev/null 2>&1") != 0) GTEST_SKIP() << "no minisign tool";
  test::TempDir dir;
  const auto p = [&](const char* name) { return (dir.path() / name).string(); };
  { std::ofstream(p("message"), std::ios::binary) << kMessage; }
  // -W makes a key pair whose secret key has no password, so signing below needs no input.
  const std::string make = "minisign -G -W -p " + p("k.pub") + " -s " + p("k.key") + " >/dev/null 2>&1";
  // Without -x the signature lands in message.minisig, and -t sets its trusted comment. -l signs
  // in the legacy form, and -x names the output file.
  const std::string sign = "minisign -S -s " + p("k.key") + " -m " + p("message") + " -t 'issued 7' >/dev/null 2>&1";
  const std::string legacy =
      "minisign -S -l -s " + p("k.key") + " -m " + p("message") + " -x " + p("legacy") + " >/dev/null 2>&1";
  ASSERT_EQ(std::system(make.c_str()), 0);
  ASSERT_EQ(std::system(sign.c_str()), 0);
  ASSERT_EQ(std::system(legacy.c_str()), 0);

  const std::string key = test::file_text(p("k.pub"));
  EXPECT_EQ(outcome(key, test::file_text(p("message.minisig")), kMessage), "");
  // One added line feed changes the message, so the tool's signature no longer verifies.
  EXPECT_EQ(outcome(key, test::file_text(p("message.minisig")), kMessage + "\n"), "signature doesn't verify");
  EXPECT_EQ(outcome(key, test::file_text(p("legacy")), kMessage), "legacy signatures are refused");
  EXPECT_EQ(outcome(key, test::file_text(p("legacy")), kMessage, Legacy::Accepted), "");
}

}  // namespace
}  // namespace velmora

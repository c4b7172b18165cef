/*
 * Tests read_manifest, which turns an update manifest's JSON object into an offer, along with the
 * two helpers it is tested through: names_version and signed_file_name. Manifests are built as
 * text around a real signature from one shared test signer, whose trusted comment names the
 * package file. That way each case can spoil a single field while everything else stays valid.
 */
#include "update/manifest.hpp"

#include <gtest/gtest.h>

#include "support/test_signer.hpp"

namespace velmora::update {
namespace {

const test::TestSigner& signer() {
  // A function-local static, so one signer is made on first use and every manifest in this file is
  // signed by the same key.
  static const test::TestSigner s;
  return s;
}

// The signed bytes play no part in these tests; the trusted comment names the same file as the
// URLs used below.
std::string signature_field() { return test::base64(signer().sign("package", "file:velmora_0.3.0.tar")); }

// extra is spliced in before the closing brace, so it must begin with a comma: `,"notes":7` yields
// {..."signature":"...","notes":7}.
std::string manifest(const std::string& version, const std::string& url, const std::string& extra = "") {
  return R"({"version":")" + version + R"(","url":")" + url + R"(","signature":")" + signature_field() + "\"" + extra +
         "}";
}

TEST(Manifest, ReadsTheOffer) {
  // The query string is not part of the file name, as the expected file_name below shows.
  auto read = read_manifest(manifest("0.3.0", "https://site.example/updates/velmora_0.3.0.tar?x=1",
                                     R"(,"notes":"Faster reconnects","pub_date":"2026-12-01")"));
  ASSERT_TRUE(read.ok()) << read.error();
  EXPECT_EQ(read->version, "0.3.0");
  EXPECT_EQ(read->notes, "Faster reconnects");
  EXPECT_EQ(read->file_name, "velmora_0.3.0.tar");
  EXPECT_EQ(read->signature.trusted_comment, "file:velmora_0.3.0.tar");

  // A null notes field reads as an absent value, not as an error.
  auto without_notes = read_manifest(manifest("0.3.0", "https://site.example/velmora_0.3.0.tar", R"(,"notes":null)"));
  ASSERT_TRUE(without_notes.ok()) << without_notes.error();
  EXPECT_FALSE(without_notes->notes);
}

TEST(Manifest, RefusesWhatCannotBeInstalled) {
  const std::string url = "https://site.example/velmora_0.3.0.tar";
  struct Case {
    std::string body;
    std::string error;
  };
  // Each body is wrong in one way. The duplicate-key body replaces the opening brace with one that
  // already holds a version, so version appears twice.
  const Case cases[] = {
      {"[]", "expected an object"},
      {R"({"version":"0.3.0","url":")" + url + "\"}", "missing signature"},
      {manifest("0.3.0", url).replace(0, 1, R"({"version":"0.3.1",)"), "duplicate key"},
      {R"({"url":")" + url + R"(","signature":"x"})", "missing version"},
      {manifest("0.3.0-beta", url), "version is not a version number"},
      {manifest("0.3.0", url, R"(,"notes":7)"), "notes must be a string or null"},
      {manifest("0.3.0", "http://site.example/velmora_0.3.0.tar"), "the package address must be https"},
      {manifest("0.3.0", "https://site.example/updates/"), "the package address names no file"},
      {manifest("0.3.0", "https://site.example/velmora_0.2.7.tar"), "the package file name does not carry the version"},
      {R"({"version":"0.3.0","url":")" + url + R"(","signature":""})", "the package is not signed"},
      {R"({"version":"0.3.0","url":")" + url + R"(","signature":"bm90IGEgc2lnbmF0dXJl"})",
       "signature: not a minisign signature"},
      {R"({"version":"0.3.0","url":")" + url + R"(","signature":"@@"})", "signature: bad base64"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    auto read = read_manifest(c.body);
    ASSERT_FALSE(read.ok());
    // Matched as a substring, so the error may carry more context around the expected text.
    EXPECT_NE(read.error().find(c.error), std::string::npos) << read.error();
  }
}

TEST(Manifest, FileNameCarriesTheVersionAsAWholeNumber) {
  struct Case {
    const char* file;
    const char* version;
    bool named;
  };
  const Case cases[] = {
      {"velmora_0.2.9_linux_x86_64.tar", "0.2.9", true},
      {"velmora-0.2.9.tar", "0.2.9", true},
      {"0.2.9", "0.2.9", true},
      {"velmora_10.2.9.tar", "0.2.9", false},
      {"velmora_0.2.91.tar", "0.2.9", false},
      {"velmora_0.2.9.1.tar", "0.2.9", false},
      {"velmora_1.0.2.9_0.2.9.tar", "0.2.9", true},
      {"velmora.tar", "0.2.9", false},
  };
  for (const auto& c : cases) EXPECT_EQ(names_version(c.file, c.version), c.named) << c.file << " " << c.version;
}

TEST(Manifest, SignedFileNameIsTheTrustedCommentsFileField) {
  // The file field is found among the tab-separated fields. Spaces belong to its value, and a
  // field that merely ends in "file:", like profile:, does not count.
  EXPECT_EQ(signed_file_name("timestamp:1700000000\tfile:velmora_0.3.0.tar\thashed"), "velmora_0.3.0.tar");
  EXPECT_EQ(signed_file_name("file:a b.tar"), "a b.tar");
  EXPECT_FALSE(signed_file_name("timestamp:1700000000\tprofile:x"));
  EXPECT_FALSE(signed_file_name(""));
}

}  // namespace
}  // namespace velmora::update

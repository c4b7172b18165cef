/*
 * Tests verify_package, which takes bytes gathered in an IncomingPackage, checks their minisign
 * signature against a public key and the file name the signature must name, and returns a
 * VerifiedPackage read through a file descriptor. The helpers make keys and signatures from the
 * test signer's texts, feed bytes in small pieces as a download would, and read a result back with
 * pread.
 */
#include "update/verified_package.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include "support/test_signer.hpp"

namespace velmora::update {
namespace {

minisign::PublicKey key_of(const test::TestSigner& signer) {
  // Dereferenced directly, since the test signer's texts always parse.
  return *minisign::read_public_key(signer.public_key_text());
}
minisign::Signature signature_of(const std::string& text) { return *minisign::read_signature(text); }

// The bytes as a download hands them over, in pieces of `step`.
IncomingPackage incoming(const std::string& bytes, std::size_t step = 3) {
  auto package = IncomingPackage::open();
  EXPECT_TRUE(package.ok());
  // With the default step of 3, the 13 bytes of "package bytes" arrive in five appends of 3, 3, 3,
  // 3 and 1; substr clips the last piece.
  for (std::size_t at = 0; at < bytes.size(); at += step) EXPECT_TRUE(package->append(bytes.substr(at, step)).ok());
  return std::move(*package);
}

std::string contents(const VerifiedPackage& package) {
  std::string out(package.size(), '\0');
  // pread at offset 0 reads the whole package without moving the descriptor's offset, so contents
  // can be called repeatedly.
  EXPECT_EQ(::pread(package.fd(), out.data(), out.size(), 0), static_cast<ssize_t>(out.size()));
  return out;
}

TEST(VerifiedPackage, OnlyTheSignedBytesUnderTheSignedNamePass) {
  const test::TestSigner signer, other;
  const std::string bytes = "package bytes";
  const std::string file = "velmora_0.3.0_linux_x86_64.tar";
  const std::string comment = "timestamp:1700000000\tfile:" + file + "\thashed";

  auto good = verify_package(incoming(bytes), key_of(signer), signature_of(signer.sign(bytes, comment)), file);
  ASSERT_TRUE(good.ok()) << good.error();
  EXPECT_EQ(contents(*good), bytes);
  // Sealed: not even the client can change what was checked.
  EXPECT_EQ(::pwrite(good->fd(), "X", 1, 0), -1);
  EXPECT_EQ(contents(*good), bytes);

  struct Case {
    const char* name;
    std::string bytes;
    std::string signature;
    std::string error;
  };
  // Errors are compared exactly here. The file-name cases carry valid signatures, so the name
  // check is the only thing that refuses them.
  const Case cases[] = {
      {"bytes changed", bytes + "!", signer.sign(bytes, comment), "bad signature: signature doesn't verify"},
      {"cut short", bytes.substr(0, 5), signer.sign(bytes, comment), "bad signature: signature doesn't verify"},
      {"another key", bytes, other.sign(bytes, comment), "bad signature: signed by another key"},
      {"legacy form", bytes, signer.sign(bytes, comment, false), "bad signature: legacy signatures are refused"},
      {"another file", bytes, signer.sign(bytes, "timestamp:1\tfile:velmora_0.2.7_linux_x86_64.tar"),
       "the signature is for velmora_0.2.7_linux_x86_64.tar, not velmora_0.3.0_linux_x86_64.tar"},
      {"no file named", bytes, signer.sign(bytes, "timestamp:1700000000"), "the signature names no file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto checked = verify_package(incoming(c.bytes), key_of(signer), signature_of(c.signature), file);
    ASSERT_FALSE(checked.ok());
    EXPECT_EQ(checked.error(), c.error);
  }

  // A trusted comment changed after signing fails even when it names the right file.
  minisign::Signature forged = signature_of(signer.sign(bytes, "timestamp:1\tfile:velmora_0.2.7_linux_x86_64.tar"));
  // The signature was made over a comment for another file, then that comment was swapped for the
  // right one. The name check alone would pass, but the global signature covers the trusted
  // comment.
  forged.trusted_comment = comment;
  auto checked = verify_package(incoming(bytes), key_of(signer), forged, file);
  ASSERT_FALSE(checked.ok());
  EXPECT_EQ(checked.error(), "bad signature: trusted comment doesn't verify");
}

}  // namespace
}  // namespace velmora::update

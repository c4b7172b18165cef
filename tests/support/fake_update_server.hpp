#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/fake_panel.hpp"
#include "support/test_signer.hpp"

namespace velmora::test {

// One member of a test package.
struct PackageFile {
  std::string path;  // "velmora", "binaries/xray"; a path ending in "/" is a folder
  std::string content;
  unsigned mode = 0644;
};

// A POSIX ustar archive of the members, as `tar --format=ustar` writes it.
std::string ustar_archive(const std::vector<PackageFile>& files);

// One release as the site publishes it: the manifest's fields and the package's bytes.
struct Release {
  std::string version;
  std::optional<std::string> notes;
  std::string file;       // served as /updates/<file>; the manifest's address points there
  std::string package;    // the bytes served
  std::string signature;  // the manifest's signature field
};

// The signature field of a manifest: base64 of the minisign text over `bytes`, with the trusted
// comment naming `signed_as` as the minisign tool writes it.
std::string release_signature(const TestSigner& signer, std::string_view bytes, const std::string& signed_as);

// "velmora_<version>_linux_x86_64.tar", signed by `signer` as that name.
Release signed_release(const TestSigner& signer, const std::string& version, std::string package,
                       std::optional<std::string> notes = std::nullopt);

// The product site's update files on a loopback HTTPS server with the shared test CA's "localhost"
// certificate. Everything else the site is asked for answers 404.
class FakeUpdateServer {
 public:
  // "localhost:<port>", the site host the client is built with.
  std::string site_host() const;
  std::string package_url(const std::string& file) const;
  static std::string manifest_path() { return "/updates/latest.json"; }
  static std::string package_path(const std::string& file) { return "/updates/" + file; }

  // The manifest of `release`, and its package under its file name.
  void publish(const Release& release);
  std::string manifest_of(const Release& release) const;

  FakePanel& http() { return site_; }
  std::size_t requests() const { return site_.requests().size(); }

 private:
  FakePanel site_;
};

}  // namespace velmora::test

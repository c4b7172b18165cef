/*
 * Builds what an update check fetches: a ustar archive assembled byte by byte, a signature over
 * the package bytes, and a release whose file name follows its version. publish() routes the
 * manifest and the package on the HTTPS site. The manifest's url points back at the package on the
 * same "localhost" host and port.
 */
#include "support/fake_update_server.hpp"

#include <cstdio>
#include <nlohmann/json.hpp>

namespace velmora::test {
namespace {

constexpr std::size_t kBlock = 512;

void put_text(std::string& header, std::size_t offset, std::string_view text) {
  header.replace(offset, text.size(), text);
}

void put_octal(std::string& header, std::size_t offset, std::size_t width, std::uint64_t value) {
  char buffer[32];
  // Writes width-1 zero-padded octal digits: mode 0644 in an 8-byte field becomes "0000644". The
  // field's last byte stays the zero the header was filled with.
  std::snprintf(buffer, sizeof buffer, "%0*llo", static_cast<int>(width - 1), static_cast<unsigned long long>(value));
  put_text(header, offset, buffer);
}

}  // namespace

std::string ustar_archive(const std::vector<PackageFile>& files) {
  std::string out;
  for (const auto& file : files) {
    const bool folder = file.path.ends_with("/");
    std::string header(kBlock, '\0');
    put_text(header, 0, file.path);
    put_octal(header, 100, 8, file.mode);
    put_octal(header, 108, 8, 0);
    put_octal(header, 116, 8, 0);
    put_octal(header, 124, 12, folder ? 0 : file.content.size());
    put_octal(header, 136, 12, 1700000000);
    // Type flag '5' marks a folder and '0' a regular file; folders carry size 0 and no data
    // blocks.
    header[156] = folder ? '5' : '0';
    put_text(header, 257, "ustar");
    put_text(header, 263, "00");
    // The checksum is summed with its own field set to eight spaces, then written as six octal
    // digits, a NUL and a space.
    put_text(header, 148, "        ");
    unsigned sum = 0;
    for (unsigned char c : header) sum += c;
    char checksum[8];
    std::snprintf(checksum, sizeof checksum, "%06o", sum);
    put_text(header, 148, checksum);
    header[154] = '\0';
    header[155] = ' ';
    out += header;
    if (!folder) {
      out += file.content;
      // Pads the content up to the next 512-byte boundary: 700 bytes get 324 zeros, and 1024 bytes
      // get none.
      out.append((kBlock - file.content.size() % kBlock) % kBlock, '\0');
    }
  }
  // Two zero blocks mark the end of the archive.
  out.append(2 * kBlock, '\0');
  return out;
}

std::string release_signature(const TestSigner& signer, std::string_view bytes, const std::string& signed_as) {
  // The trusted comment joins a fixed timestamp, the file name and "hashed" with tabs; the
  // timestamp is the same fixed value written into the archive headers.
  return base64(signer.sign(bytes, "timestamp:1700000000\tfile:" + signed_as + "\thashed"));
}

Release signed_release(const TestSigner& signer, const std::string& version, std::string package,
                       std::optional<std::string> notes) {
  Release release;
  release.version = version;
  release.notes = std::move(notes);
  release.file = "velmora_" + version + "_linux_x86_64.tar";
  // The signature names release.file, so the manifest signs the package under exactly the name it
  // is served as.
  release.signature = release_signature(signer, package, release.file);
  release.package = std::move(package);
  return release;
}

std::string FakeUpdateServer::site_host() const { return "localhost:" + std::to_string(site_.port()); }

std::string FakeUpdateServer::package_url(const std::string& file) const {
  return site_.url(package_path(file), "localhost");
}

std::string FakeUpdateServer::manifest_of(const Release& release) const {
  nlohmann::ordered_json manifest;
  manifest["version"] = release.version;
  if (release.notes) manifest["notes"] = *release.notes;
  manifest["url"] = package_url(release.file);
  manifest["signature"] = release.signature;
  return manifest.dump();
}

void FakeUpdateServer::publish(const Release& release) {
  site_.on(manifest_path(), PanelReply::json(manifest_of(release)));
  site_.on(package_path(release.file), PanelReply::text(release.package));
}

}  // namespace velmora::test

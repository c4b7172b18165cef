#pragma once
#include <optional>
#include <string>
#include <string_view>

#include "util/minisign.hpp"
#include "util/result.hpp"

// The update manifest: a small JSON object on the product site naming the newest release.
//
//   {"version": "0.2.9", "notes": "…" or null (optional),
//    "url": "https://…/velmora_0.2.9_linux_x86_64.tar",
//    "signature": "<base64 of the minisign signature text of the package>"}
//
// Unknown keys are ignored. The package's file name carries the version, and the signature's trusted
// comment names that file, so a signed package cannot be offered under another version.
namespace velmora::update {

inline constexpr std::size_t kManifestLimit = 64 * 1024;

struct Manifest {
  std::string version;
  std::optional<std::string> notes;
  std::string url;
  std::string file_name;
  minisign::Signature signature;
};

// "https://<site host>/updates/latest.json".
std::string manifest_address(std::string_view site_host);

Result<Manifest, std::string> read_manifest(std::string_view body);

// The last segment of the address's path, without the query; empty when the path ends in "/".
std::string file_name_of(std::string_view url);

// True when `version` stands in `file_name` as a whole number: not inside a longer number
// ("0.2.9" is not in "10.2.9" nor in "0.2.91" nor in "0.2.9.1").
bool names_version(std::string_view file_name, std::string_view version);

// The file a minisign trusted comment names: its tab-separated "file:" field, none without one.
std::optional<std::string> signed_file_name(std::string_view trusted_comment);

}  // namespace velmora::update

/*
 * Checks the update manifest reader against one input body. The file name taken from the raw body
 * must be one path segment that ends the address's path, and any signed file name must be a
 * tab-free "file:" field of the body. A manifest the reader accepts must have a parseable version,
 * a non-empty file name that carries that version, and it must read back identically when rebuilt
 * as JSON.
 */
#pragma once
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "fuzz/fixed_key.hpp"
#include "fuzz/require.hpp"
#include "update/manifest.hpp"
#include "update/version.hpp"

// What must hold for any update manifest, and for the package address and trusted comment it leads
// to. Shared by the fuzz target and the unit test that replays its corpus.
namespace velmora::fuzz {

// These name checks run on the raw body before any parse, so they must hold even for bodies the
// manifest reader refuses.
inline void check_update_manifest(std::string_view body) {
  const std::string name = update::file_name_of(body);
  require(name.find_first_of("/?#") == std::string::npos, "a file name is one path segment");
  // The path is the body up to the first ? or #. Whatever name comes back must be its tail, and an
  // empty name passes because every text ends with "".
  require(body.substr(0, body.find_first_of("?#")).ends_with(name), "a file name ends the address's path");
  if (const auto signed_name = update::signed_file_name(body)) {
    require(signed_name->find('\t') == std::string::npos, "a signed file name is one field");
    // The leading tab lets a field at the very start of the body match the same "\tfile:" pattern
    // as later fields.
    require(("\t" + std::string(body)).find("\tfile:" + *signed_name) != std::string::npos,
            "a signed file name is a field of the comment");
  }

  const auto manifest = update::read_manifest(body);
  if (!manifest) {
    require(!manifest.error().empty(), "a refused manifest says why");
    return;
  }
  require(update::Version::parse(manifest->version).ok(), "the version is a version number");
  require(!manifest->file_name.empty(), "the package has a file name");
  require(update::names_version(manifest->file_name, manifest->version), "the file name carries the version");

  // Rebuilds the manifest from its parsed parts, with the signature turned back into its text form
  // and then base64, so a second read checks that parsing loses nothing.
  nlohmann::json again = {{"version", manifest->version},
                          {"url", manifest->url},
                          {"signature", base64_of(signature_text(manifest->signature))}};
  // Notes are written only when present, so the comparison below expects an absent note to stay
  // absent.
  if (manifest->notes) again["notes"] = *manifest->notes;
  const auto read_again = update::read_manifest(again.dump());
  require(read_again.ok(), "a manifest reads back");
  require(read_again->version == manifest->version && read_again->notes == manifest->notes &&
              read_again->url == manifest->url && read_again->file_name == manifest->file_name &&
              same_signature(read_again->signature, manifest->signature),
          "a manifest reads back the same");
}

}  // namespace velmora::fuzz

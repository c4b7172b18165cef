/*
 * Parses and checks the update manifest, returning the first problem found as text.
 * read_manifest() checks the keys in a fixed order: version, notes, url, then signature. It ties
 * them together: the file name taken from the package address must contain the version as a whole
 * number, and the signature text is decoded and parsed. signed_file_name() extracts the "file:"
 * field from a trusted comment.
 */
#include "update/manifest.hpp"

#include "util/text.hpp"
#include "net/http_url.hpp"
#include "update/version.hpp"
#include "util/strict_json.hpp"

namespace velmora::update {
namespace {

// ASCII only, independent of locale.
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Missing and wrong-typed keys get separate messages; for example {"version": 2} gives "version
// must be a string".
Result<std::string, std::string> string_member(const json& doc, const char* key) {
  auto it = doc.find(key);
  if (it == doc.end()) return fail("missing " + std::string(key));
  if (!it->is_string()) return fail(std::string(key) + " must be a string");
  return it->get<std::string>();
}

}  // namespace

std::string manifest_address(std::string_view site_host) {
  return "https://" + std::string(site_host) + "/updates/latest.json";
}

// Cuts at the first '?' or '#', then keeps what follows the last '/'. With no slash, npos + 1
// wraps to 0 and the whole path is kept. Example: "/a/v_0.2.9.tar?x=1" gives "v_0.2.9.tar".
std::string file_name_of(std::string_view url) {
  std::string_view path = url.substr(0, url.find_first_of("?#"));
  return std::string(path.substr(path.rfind('/') + 1));
}

bool names_version(std::string_view file_name, std::string_view version) {
  // An empty version would match at every position.
  if (version.empty()) return false;
  // The search resumes one past each match, so later occurrences are still tried. For "0.2.9" in
  // "10.2.9_0.2.9.tar", the match at 1 follows '1' and is rejected. The match at 7 follows '_' and
  // ends before ".t", so it is accepted.
  for (auto at = file_name.find(version); at != std::string_view::npos; at = file_name.find(version, at + 1)) {
    const auto end = at + version.size();
    const bool clean_start = at == 0 || (!is_digit(file_name[at - 1]) && file_name[at - 1] != '.');
    const bool clean_end = end == file_name.size() ||
                           (!is_digit(file_name[end]) &&
                            !(file_name[end] == '.' && end + 1 < file_name.size() && is_digit(file_name[end + 1])));
    if (clean_start && clean_end) return true;
  }
  return false;
}

// The first tab-separated field starting with "file:" wins, and its rest is returned as is,
// possibly empty. Example: "a\tfile:x.tar" gives "x.tar".
std::optional<std::string> signed_file_name(std::string_view trusted_comment) {
  constexpr std::string_view kField = "file:";
  while (true) {
    const auto tab = trusted_comment.find('\t');
    const std::string_view field = trusted_comment.substr(0, tab);
    if (field.starts_with(kField)) return std::string(field.substr(kField.size()));
    if (tab == std::string_view::npos) return std::nullopt;
    trusted_comment.remove_prefix(tab + 1);
  }
}

Result<Manifest, std::string> read_manifest(std::string_view body) {
  auto doc = parse_strict_json(body);
  if (!doc) return doc.error();
  if (!doc->is_object()) return fail(std::string("expected an object"));

  Manifest manifest;
  auto version = string_member(*doc, "version");
  if (!version) return version.error();
  if (!Version::parse(*version)) return fail(std::string("version is not a version number"));
  manifest.version = std::move(*version);

  // An absent or null notes both leave notes empty; any other non-string type is rejected.
  if (auto notes = doc->find("notes"); notes != doc->end() && !notes->is_null()) {
    if (!notes->is_string()) return fail(std::string("notes must be a string or null"));
    manifest.notes = notes->get<std::string>();
  }

  auto url = string_member(*doc, "url");
  if (!url) return url.error();
  auto parsed = net::parse_http_url(*url);
  if (!parsed) return "package address: " + parsed.error();
  if (!parsed->https) return fail(std::string("the package address must be https"));
  // The file name comes from the parsed target, not the raw address.
  manifest.file_name = file_name_of(parsed->target);
  if (manifest.file_name.empty()) return fail(std::string("the package address names no file"));
  if (!names_version(manifest.file_name, manifest.version))
    return fail(std::string("the package file name does not carry the version"));
  manifest.url = std::move(*url);

  auto signature = string_member(*doc, "signature");
  if (!signature) return signature.error();
  // An empty signature is checked before decoding, so it gets its own message.
  if (signature->empty()) return fail(std::string("the package is not signed"));
  // The value is base64 of the signature text: it is decoded, then parsed, and errors from either
  // step are prefixed "signature: ".
  auto text = decode_base64_text(*signature);
  if (!text) return "signature: " + text.error();
  auto read = minisign::read_signature(*text);
  if (!read) return "signature: " + read.error();
  manifest.signature = std::move(*read);
  return manifest;
}

}  // namespace velmora::update

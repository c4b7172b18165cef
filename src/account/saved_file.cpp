/*
 * Keeps the token and links in a private JSON file when the credential store refuses them. Reading
 * treats a missing, unreadable or malformed file as empty. Writing first makes the folder
 * owner-only, then writes atomically through a temp file with mode 0600. save_key_to_file and
 * save_links_to_file read the current record first, so rewriting one member keeps the other.
 */
#include "account/saved_file.hpp"

#include <sys/stat.h>

#include <cerrno>

#include "util/atomic_file.hpp"
#include "util/own_file.hpp"
#include "util/strict_json.hpp"

namespace velmora::account {
namespace fs = std::filesystem;

namespace {

// All or nothing: one non-string item rejects the whole array.
std::optional<std::vector<std::string>> strings_of(const json& value) {
  if (!value.is_array()) return std::nullopt;
  std::vector<std::string> out;
  out.reserve(value.size());
  for (const json& item : value) {
    if (!item.is_string()) return std::nullopt;
    out.push_back(item.get<std::string>());
  }
  return out;
}

// The folder holds secrets: create it owner-only, and tighten it when it already exists.
Status make_private_folder(const fs::path& folder) {
  std::error_code ec;
  // Parent folders are created with default permissions; only the last folder is made 0700.
  if (folder.has_parent_path()) fs::create_directories(folder.parent_path(), ec);
  if (ec) return AppError::credentials(os_error_text(ec.value()));
  // EEXIST is accepted so that an existing folder still reaches chmod and is tightened.
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return AppError::credentials(os_error_text(errno));
  if (::chmod(folder.c_str(), 0700) != 0) return AppError::credentials(os_error_text(errno));
  return {};
}

}  // namespace

std::string serialize_saved(const Saved& saved) {
  ordered_json out;
  // A missing token is written as null rather than omitted, so the file always holds both members.
  out["token"] = saved.token ? ordered_json(*saved.token) : ordered_json(nullptr);
  out["links"] = saved.links;
  return dump_compact(out);
}

std::optional<Saved> parse_saved_record(std::string_view text) {
  auto parsed = parse_strict_json(text);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  Saved saved;
  // An absent or null token both read as none.
  if (auto token = parsed->find("token"); token != parsed->end() && !token->is_null()) {
    if (!token->is_string()) return std::nullopt;
    saved.token = token->get<std::string>();
  }
  if (auto links = parsed->find("links"); links != parsed->end()) {
    auto list = strings_of(*links);
    if (!list) return std::nullopt;
    saved.links = std::move(*list);
  }
  return saved;
}

// Malformed text becomes an empty record here; parse_saved_record's none is kept for callers that
// must tell the two apart.
Saved parse_saved(std::string_view text) { return parse_saved_record(text).value_or(Saved{}); }

Saved read_saved(const fs::path& path) {
  auto bytes = read_own_file(path);
  if (!bytes) return {};
  return parse_saved(*bytes);
}

Status write_saved(const fs::path& path, const Saved& saved) {
  if (auto made = make_private_folder(path.parent_path()); !made) return made;
  fs::path temp = path;
  // "credentials.json" gives "credentials.tmp" in the same folder, so the final rename stays
  // within one file system.
  temp.replace_extension("tmp");
  auto written = write_file_atomic(path, serialize_saved(saved), {.temp_path = temp, .mode = 0600});
  if (!written) return AppError::credentials(written.error().text());
  return {};
}

Status save_key_to_file(const fs::path& path, std::string_view token) {
  // An existing file that fails to parse reads as empty, so only the new token is written.
  Saved saved = read_saved(path);
  saved.token = std::string(token);
  return write_saved(path, saved);
}

// A file that already holds exactly these bytes is left alone.
Status save_links_to_file(const fs::path& path, const std::vector<std::string>& links) {
  auto bytes = read_own_file(path);
  Saved saved = bytes ? parse_saved(*bytes) : Saved{};
  saved.links = links;
  // When the links are unchanged, the bytes match and neither the folder nor the file is touched.
  if (bytes && *bytes == serialize_saved(saved)) return {};
  return write_saved(path, saved);
}

std::string links_json(const std::vector<std::string>& links) { return dump_compact(json(links)); }

std::optional<std::vector<std::string>> parse_links_json(std::string_view text) {
  auto parsed = parse_strict_json(text);
  if (!parsed) return std::nullopt;
  return strings_of(*parsed);
}

}  // namespace velmora::account

#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.hpp"

namespace velmora::account {

// The credentials kept in the private file credentials.json when the credential store refuses them.
struct Saved {
  std::optional<std::string> token;
  std::vector<std::string> links;
  bool operator==(const Saved&) const = default;
};

// {"token":<string|null>,"links":[...]}, compact. Reading accepts either member missing and skips
// others; anything malformed (a repeated member, a wrong type, trailing text) reads as empty, or as
// none where an empty record would hide what the file may still hold.
std::string serialize_saved(const Saved& saved);
Saved parse_saved(std::string_view text);
std::optional<Saved> parse_saved_record(std::string_view text);

// A missing, unreadable or malformed file reads as empty.
Saved read_saved(const std::filesystem::path& path);
// Writes through credentials.tmp and a rename, the folder owner-only (0700) and the file 0600.
// Failures are Credentials with the file system's text.
Status write_saved(const std::filesystem::path& path, const Saved& saved);

// Rewrite one member and keep the other; links already saved as they are leave the file untouched.
Status save_key_to_file(const std::filesystem::path& path, std::string_view token);
Status save_links_to_file(const std::filesystem::path& path, const std::vector<std::string>& links);

// The links as the store keeps them: a compact JSON array of strings.
std::string links_json(const std::vector<std::string>& links);
std::optional<std::vector<std::string>> parse_links_json(std::string_view text);

}  // namespace velmora::account

/*
 * Turns pasted text into a token and its links, and builds the long form back. Text that, once
 * trimmed, starts with the prefix goes through decode_long_key: padding is stripped, then
 * base64url decoding, then strict JSON, then members_of to accept either shape, then type checks,
 * then token validation and link filtering by the caller's LinkCheck. Any other text is a short
 * key that must itself pass is_valid_token. encode_access_key writes the object shape with no
 * checks.
 */
#include "account/access_key.hpp"

#include "util/text.hpp"
#include "util/strict_json.hpp"
#include "util/unicode_text.hpp"
#include "xray/share_link.hpp"

namespace velmora::account {
namespace {

// The byte is taken as unsigned, so every byte of a multi-byte UTF-8 character falls outside these
// ranges and fails.
bool is_token_byte(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '=';
}

// These point into the parsed JSON and are valid only while that value lives in decode_long_key.
struct Members {
  const json* token = nullptr;
  const json* links = nullptr;
};

// The two accepted shapes: {"k": ..., "l": ...} in any order with other members skipped, or
// [token] / [token, links].
std::optional<Members> members_of(const json& value) {
  Members m;
  if (value.is_object()) {
    auto k = value.find("k");
    if (k == value.end()) return std::nullopt;
    m.token = &*k;
    if (auto l = value.find("l"); l != value.end()) m.links = &*l;
    return m;
  }
  // An empty array or one of three or more items has no accepted shape.
  if (value.is_array() && !value.empty() && value.size() <= 2) {
    m.token = &value[0];
    if (value.size() == 2) m.links = &value[1];
    return m;
  }
  return std::nullopt;
}

Result<Bundle> decode_long_key(std::string_view encoded, const LinkCheck& link_parses) {
  while (!encoded.empty() && encoded.back() == '=') encoded.remove_suffix(1);
  auto bytes = base64url_decode(encoded);
  if (!bytes) return AppError::invalid_token();
  auto parsed = parse_strict_json(*bytes);
  if (!parsed) return AppError::invalid_token();
  auto members = members_of(*parsed);
  if (!members || !members->token->is_string()) return AppError::invalid_token();
  if (members->links) {
    // Every item must be a string before any link is checked, so one non-string item rejects the
    // whole key even when other links are good.
    if (!members->links->is_array()) return AppError::invalid_token();
    for (const json& link : *members->links)
      if (!link.is_string()) return AppError::invalid_token();
  }
  // Unlike a short key, the token inside the JSON is trimmed before validation, so " abc " becomes
  // "abc".
  std::string_view token = trim_unicode_space(members->token->get_ref<const std::string&>());
  if (!is_valid_token(token)) return AppError::invalid_token();
  Bundle bundle{std::string(token), {}};
  if (members->links) {
    for (const json& link : *members->links) {
      const auto& text = link.get_ref<const std::string&>();
      if (link_parses(text)) bundle.l.push_back(text);
    }
  }
  // An absent "l", an empty list, or links that all fail the check leave nothing, so {"k":"t"}
  // alone never decodes.
  if (bundle.l.empty()) return AppError::invalid_token();
  return bundle;
}

}  // namespace

bool is_valid_token(std::string_view token) {
  if (token.empty() || token.size() > max_token_bytes) return false;
  if (token == "." || token == "..") return false;
  for (unsigned char c : token)
    if (!is_token_byte(c)) return false;
  return true;
}

Result<Bundle> decode_access_key(std::string_view text, const LinkCheck& link_parses) {
  std::string_view trimmed = trim_unicode_space(text);
  // The prefix wins: "vo1.xyz" consists entirely of token bytes, but it is always read as a long
  // key, never as a short one.
  if (trimmed.starts_with(long_key_prefix)) return decode_long_key(trimmed.substr(long_key_prefix.size()), link_parses);
  if (!is_valid_token(trimmed)) return AppError::invalid_token();
  return Bundle{std::string(trimmed), {}};
}

Result<Bundle> decode_access_key(std::string_view text) {
  return decode_access_key(text, [](std::string_view link) { return xray::parse_share_link(link).ok(); });
}

std::string encode_access_key(std::string_view token, const std::vector<std::string>& links) {
  ordered_json body;
  body["k"] = std::string(token);
  body["l"] = links;
  return std::string(long_key_prefix) + base64url_encode(dump_compact(body));
}

}  // namespace velmora::account

/*
 * Checks a registry store's JSON text against the exact shape the store writes before anything
 * uses it. parse_registry_store parses strictly, then sends each top-level member to its own
 * checker: "keys" goes to is_keys, which walks key, then value name, then value, and "wininet"
 * goes to is_wininet. Every failure gives the same kErrorInvalidData error.
 */
#include "platform/linux/registry_store.hpp"

#include <cstdint>

#include "util/strict_json.hpp"
#include "util/text.hpp"

namespace velmora::platform::detail {
namespace {

// Negative numbers, fractions and anything above 4294967295 fail.
bool is_u32(const json& v) { return v.is_number_unsigned() && v.get<std::uint64_t>() <= UINT32_MAX; }

// Exactly the two members the store writes, the bytes as even-length lower-case hex.
bool is_value(const json& v) {
  // A size of 2 with both members found leaves no room for a third member.
  if (!v.is_object() || v.size() != 2) return false;
  auto type = v.find("type");
  auto hex = v.find("hex");
  return type != v.end() && is_u32(*type) && hex != v.end() && hex->is_string() &&
         is_lower_hex(hex->get_ref<const std::string&>());
}

bool is_keys(const json& keys) {
  if (!keys.is_object()) return false;
  for (const auto& [key, values] : keys.items()) {
    if (!values.is_object()) return false;
    for (const auto& [name, value] : values.items())
      if (!is_value(value)) return false;
  }
  return true;
}

bool is_wininet(const json& calls) {
  if (!calls.is_array()) return false;
  for (const auto& option : calls)
    if (!is_u32(option)) return false;
  return true;
}

}  // namespace

Result<json, RegError> parse_registry_store(std::string_view text) {
  auto doc = parse_strict_json(text);
  if (!doc || !doc->is_object()) return RegError{kErrorInvalidData, "registry store is corrupt"};
  for (const auto& [member, value] : doc->items()) {
    // Any other member fails the whole document; an empty object has no members and passes.
    bool fits = member == "keys" ? is_keys(value) : member == "wininet" ? is_wininet(value) : false;
    if (!fits) return RegError{kErrorInvalidData, "registry store is corrupt"};
  }
  return std::move(doc).value();
}

}  // namespace velmora::platform::detail

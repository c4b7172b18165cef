#pragma once
#include <string>
#include <string_view>

#include "settings/prefs.hpp"
#include "util/result.hpp"
#include "util/strict_json.hpp"

namespace velmora {

// Reads settings.json. Any malformed member discards the whole record; the error says why.
Result<Prefs, std::string> prefs_from_json_text(std::string_view text);
// The indented file form: all 18 keys in order, absent optionals as null, no final line break.
std::string prefs_to_json_text(const Prefs& prefs);
// The record as an ordered JSON object (the same keys and forms, for command results).
ordered_json prefs_to_json(const Prefs& prefs);

// An enumeration written as its name, or as an object whose one key is the name with a null value;
// none for any other value.
std::optional<std::string> enum_spelling(const json& value);

ordered_json split_to_json(const Split& split);
ordered_json notice_to_json(const Notice& notice);
// The notice reader shared by settings.json and the signed remote configuration: an object with
// `id`, `text` and optional `until` (unknown keys ignored), or an array of those values in order.
Result<Notice, std::string> notice_from_json(const json& value);

}  // namespace velmora

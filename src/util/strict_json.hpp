#pragma once
#include <cstddef>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "util/result.hpp"

namespace velmora {

using json = nlohmann::json;
using ordered_json = nlohmann::ordered_json;

// Arrays and objects open at once at most. Far above any document the client reads, and low enough
// that copying, comparing and serialising a value (all recursive) stay within any thread's stack.
inline constexpr std::size_t max_json_depth = 128;

// Parses one JSON document and refuses what the lenient parser would let through: a key given twice
// in one object, a byte-order mark, bad UTF-8, anything but whitespace after the value, and nesting
// deeper than `max_json_depth` (refused as soon as it is reached, before the rest is read). The
// error is the parser's own message, or names the rule that was broken.
Result<json, std::string> parse_strict_json(std::string_view text);
// The same rules; objects keep their members in the order of the text.
Result<ordered_json, std::string> parse_strict_ordered_json(std::string_view text);

// Compact serialisation that never throws: invalid UTF-8 in a string is replaced, not fatal.
std::string dump_compact(const json& value);
std::string dump_compact(const ordered_json& value);

}  // namespace velmora

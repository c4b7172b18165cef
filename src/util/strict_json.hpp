#pragma once
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "util/result.hpp"

namespace velmora {

using json = nlohmann::json;
using ordered_json = nlohmann::ordered_json;

// Parses one JSON document and refuses what the lenient parser would let through: a key given twice
// in one object, a byte-order mark, bad UTF-8 and anything but whitespace after the value. The error
// is the parser's own message.
Result<json, std::string> parse_strict_json(std::string_view text);

// Compact serialisation that never throws: invalid UTF-8 in a string is replaced, not fatal.
std::string dump_compact(const json& value);
std::string dump_compact(const ordered_json& value);

}  // namespace velmora

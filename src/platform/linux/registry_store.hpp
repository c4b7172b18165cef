#pragma once
#include <nlohmann/json.hpp>
#include <string_view>

#include "platform/registry.hpp"

namespace velmora::platform::detail {

// Reads the text of the registry's file: an object whose "keys" maps key names to objects of values
// ({"type": 32-bit number, "hex": text}) and whose "wininet" lists 32-bit numbers; either may be
// missing and nothing else may stand there. Anything else, a file too deeply nested among them, is the
// error "registry store is corrupt" (13): every later operation on an accepted document is safe.
Result<nlohmann::json, RegError> parse_registry_store(std::string_view text);

}  // namespace velmora::platform::detail

#pragma once
#include <string_view>

#include "fuzz/require.hpp"
#include "settings/prefs_json.hpp"

// What must hold for any settings.json the client finds. Shared by the fuzz target and the unit test
// that replays its corpus.
namespace velmora::fuzz {

inline void check_settings_file(std::string_view text) {
  const auto prefs = prefs_from_json_text(text);
  if (!prefs) {
    require(!prefs.error().empty(), "a refusal says why");
    return;
  }
  const std::string saved = prefs_to_json_text(*prefs);
  const auto again = prefs_from_json_text(saved);
  require(again.ok(), "saved settings read back");
  require(*again == *prefs, "saved settings read back the same");
  require(prefs_to_json_text(*again) == saved, "saving is stable");
  require(parse_strict_json(dump_compact(prefs_to_json(*prefs))).ok(), "the command form is strict JSON");
}

}  // namespace velmora::fuzz

#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "settings/prefs.hpp"
#include "util/strict_json.hpp"

// The meaning of the split-tunnelling lists the user types: the settings command uses the two
// cleaning rules to refuse bad entries, the configuration builders use split_rules.
namespace velmora::xray {

namespace site {
struct Domain {
  std::string name;  // lower case; no scheme, path, port, leading "*." or trailing dots
  bool operator==(const Domain&) const = default;
};
struct Ip {
  std::string text;  // an address or an address block, as typed after cleaning
  bool operator==(const Ip&) const = default;
};
struct Invalid {
  bool operator==(const Invalid&) const = default;
};
}  // namespace site

using SiteEntry = std::variant<site::Domain, site::Ip, site::Invalid>;

// What one typed site entry means: a host name, an IP address or block, or nothing usable.
SiteEntry normalize_site(std::string_view entry);

// The executable file name one typed application entry names (its last path component, case and
// ".exe" kept), or nothing when it names none.
std::optional<std::string> app_file_name(std::string_view entry);

// Xray routing rules for the lists: domain, ip and process rules to "direct" (exclude) or "proxy"
// (include), include mode ending in a catch-all to "direct". Empty when the mode is off or no entry
// is usable.
std::vector<json> split_rules(const Split& split);

}  // namespace velmora::xray

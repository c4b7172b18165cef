/*
 * Turns the stored share links into their route labels. An unreadable store yields an empty list,
 * and a link that fails to parse is skipped.
 */
#include "app/place_names.hpp"

#include <algorithm>

#include "xray/route_kind.hpp"
#include "xray/share_link.hpp"

namespace velmora {

std::vector<std::string> place_names(const account::CredentialStorage& storage) {
  std::vector<std::string> names;
  auto links = storage.saved_links();
  if (!links) return names;
  for (const std::string& text : *links) {
    auto link = xray::parse_share_link(text);
    if (!link) continue;
    std::string name = xray::route_label(*link);
    // The linear search keeps only the first occurrence, so two links with the same label give one
    // name, placed where the first link was.
    if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(std::move(name));
  }
  return names;
}

}  // namespace velmora

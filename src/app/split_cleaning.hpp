#pragma once
#include <string>
#include <vector>

#include "settings/prefs.hpp"

namespace velmora {

inline constexpr std::size_t kMaxSplitSites = 500;
inline constexpr std::size_t kMaxSplitApps = 500;

struct CleanedSplit {
  Split split;                        // normalised, de-duplicated, capped lists
  std::vector<std::string> rejected;  // invalid entries as typed after trimming: sites, then apps
};

// What set_split stores for the lists the user typed.
CleanedSplit clean_split(const Split& typed);

}  // namespace velmora

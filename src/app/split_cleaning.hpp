#pragma once
#include <string>
#include <vector>

#include "settings/prefs.hpp"

namespace velmora {

inline constexpr std::size_t kMaxSplitSites = 500;
inline constexpr std::size_t kMaxSplitApps = 500;
// What the page may send in one list: a pasted list far longer than what is kept still cleans fast,
// and an entry longer than any site address or file path is refused before any work.
inline constexpr std::size_t kMaxSplitEntries = 100'000;
inline constexpr std::size_t kMaxSplitEntryBytes = 4096;
// The answer names at most this many rejected entries; the page shows them in one line.
inline constexpr std::size_t kMaxSplitRejected = 100;

struct CleanedSplit {
  Split split;                        // normalised, de-duplicated, capped lists
  std::vector<std::string> rejected;  // invalid entries as typed after trimming: sites, then apps (capped)
};

// What set_split stores for the lists the user typed.
CleanedSplit clean_split(const Split& typed);

}  // namespace velmora

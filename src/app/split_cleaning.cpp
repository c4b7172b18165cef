/*
 * Cleans the typed split lists. Each entry is trimmed and empty ones are skipped; sites are
 * normalised to a domain or an IP, and apps to a file name. Duplicates and entries past the caps
 * are dropped silently. Invalid entries go to rejected, sites before apps, with at most
 * kMaxSplitRejected in all.
 */
#include "app/split_cleaning.hpp"

#include <unordered_set>

#include "util/text.hpp"
#include "util/unicode_text.hpp"
#include "xray/split_rules.hpp"

namespace velmora {
namespace {

void reject(std::vector<std::string>& rejected, std::string_view entry) {
  if (rejected.size() < kMaxSplitRejected) rejected.emplace_back(entry);
}

}  // namespace

CleanedSplit clean_split(const Split& typed) {
  CleanedSplit out;
  out.split.mode = typed.mode;
  std::vector<std::string> rejected_apps;
  std::unordered_set<std::string> seen_sites;
  for (const std::string& entry : typed.sites) {
    std::string_view trimmed = trim_unicode_space(entry);
    if (trimmed.empty()) continue;
    // The untrimmed entry is what gets normalised; the trimmed text is only what a rejection
    // reports.
    xray::SiteEntry site = xray::normalize_site(entry);
    std::string kept;
    if (auto* d = std::get_if<xray::site::Domain>(&site))
      kept = d->name;
    else if (auto* ip = std::get_if<xray::site::Ip>(&site))
      kept = ip->text;
    else {
      reject(out.rejected, trimmed);
      continue;
    }
    if (out.split.sites.size() < kMaxSplitSites && seen_sites.insert(kept).second)
      out.split.sites.push_back(std::move(kept));
  }
  std::unordered_set<std::string> seen_apps;
  for (const std::string& entry : typed.apps) {
    std::string_view trimmed = trim_unicode_space(entry);
    if (trimmed.empty()) continue;
    auto name = xray::app_file_name(entry);
    if (!name) {
      reject(rejected_apps, trimmed);
      continue;
    }
    // Apps are de-duplicated ignoring ASCII case, and the first spelling wins: "App.exe" then
    // "app.EXE" keeps "App.exe".
    if (out.split.apps.size() < kMaxSplitApps && seen_apps.insert(ascii_lower(*name)).second)
      out.split.apps.push_back(std::move(*name));
  }
  for (const auto& app : rejected_apps) reject(out.rejected, app);
  return out;
}

}  // namespace velmora

#include "app/split_cleaning.hpp"

#include <algorithm>

#include "xray/split_rules.hpp"
#include "xray/unicode_text.hpp"

namespace velmora {
namespace {

bool equal_ascii_nocase(std::string_view a, std::string_view b) {
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) { return lower(x) == lower(y); });
}

}  // namespace

CleanedSplit clean_split(const Split& typed) {
  CleanedSplit out;
  out.split.mode = typed.mode;
  std::vector<std::string> rejected_apps;
  for (const std::string& entry : typed.sites) {
    std::string_view trimmed = xray::trim_unicode_space(entry);
    if (trimmed.empty()) continue;
    xray::SiteEntry site = xray::normalize_site(entry);
    std::string kept;
    if (auto* d = std::get_if<xray::site::Domain>(&site)) kept = d->name;
    else if (auto* ip = std::get_if<xray::site::Ip>(&site)) kept = ip->text;
    else {
      out.rejected.emplace_back(trimmed);
      continue;
    }
    if (std::find(out.split.sites.begin(), out.split.sites.end(), kept) == out.split.sites.end())
      out.split.sites.push_back(std::move(kept));
  }
  for (const std::string& entry : typed.apps) {
    std::string_view trimmed = xray::trim_unicode_space(entry);
    if (trimmed.empty()) continue;
    auto name = xray::app_file_name(entry);
    if (!name) {
      rejected_apps.emplace_back(trimmed);
      continue;
    }
    bool seen = std::any_of(out.split.apps.begin(), out.split.apps.end(),
                            [&](const std::string& kept) { return equal_ascii_nocase(kept, *name); });
    if (!seen) out.split.apps.push_back(std::move(*name));
  }
  if (out.split.sites.size() > kMaxSplitSites) out.split.sites.resize(kMaxSplitSites);
  if (out.split.apps.size() > kMaxSplitApps) out.split.apps.resize(kMaxSplitApps);
  out.rejected.insert(out.rejected.end(), rejected_apps.begin(), rejected_apps.end());
  return out;
}

}  // namespace velmora

/*
 * Turns the domain and ip lists of routing rules into matchers, reading list files from the asset
 * folder when an entry names one. DomainMatcher::build sorts each entry into one of three
 * lower-cased vectors (suffix, exact, substring), and matches tests them in that order.
 * build_ip_list parses each address or file line into a Cidr. A missing or unreadable list file,
 * or a bad address, fails the whole build with its message.
 */
#include "matchers.hpp"

#include <algorithm>
#include <cctype>
#include <fstream>

#include "assets.hpp"
#include "util/text.hpp"

namespace velmora::standin {
namespace {

// "ext:ads.dat:category-ads-all" → "ads.dat"; "geosite:cn" → "geosite.dat". Empty when not a file entry.
std::string list_file(std::string_view entry, std::string_view geo_prefix, std::string_view geo_file) {
  // Only the file name is kept; the list name after the second colon is dropped, so every line of
  // the file is used, whatever list was asked for.
  if (entry.starts_with("ext:")) {
    entry.remove_prefix(4);
    return std::string(entry.substr(0, entry.find(':')));
  }
  if (entry.starts_with(geo_prefix)) return std::string(geo_file);
  return {};
}

Result<std::vector<std::string>, std::string> read_list_file(const std::string& file) {
  auto path = find_asset(file);
  if (!path) return fail("failed to load " + file + ": file not found in the asset folder");
  std::ifstream in(*path);
  if (!in) return fail("failed to read " + path->string());
  std::vector<std::string> lines;
  std::string line;
  while (std::getline(in, line)) {
    // Text from '#' on is a comment, and every whitespace character is removed rather than
    // trimmed, so "a b.com" becomes "ab.com". Lines left empty are skipped.
    auto hash = line.find('#');
    if (hash != std::string::npos) line.erase(hash);
    line.erase(std::remove_if(line.begin(), line.end(), [](unsigned char c) { return std::isspace(c); }), line.end());
    if (!line.empty()) lines.push_back(line);
  }
  return lines;
}

}  // namespace

Result<DomainMatcher, std::string> DomainMatcher::build(const std::vector<std::string>& entries) {
  DomainMatcher matcher;
  for (const auto& raw : entries) {
    std::string_view entry = raw;
    if (auto file = list_file(entry, "geosite:", "geosite.dat"); !file.empty()) {
      auto lines = read_list_file(file);
      if (!lines) return fail(std::move(lines).error());
      for (const auto& line : *lines) matcher.subdomains_.push_back(ascii_lower(line));
    } else if (entry.starts_with("domain:")) {
      matcher.subdomains_.push_back(ascii_lower(entry.substr(7)));
    } else if (entry.starts_with("full:")) {
      matcher.full_.push_back(ascii_lower(entry.substr(5)));
    } else if (entry.starts_with("keyword:")) {
      matcher.keywords_.push_back(ascii_lower(entry.substr(8)));
    } else if (!entry.starts_with("regexp:")) {
      // Any entry without a known prefix, including an unknown one such as "foo:x", is searched
      // for as a substring.
      matcher.keywords_.push_back(ascii_lower(entry));
    }
  }
  return matcher;
}

bool DomainMatcher::matches(std::string_view host_any_case) const {
  // The host is lowered once here; every stored entry was already lowered in build.
  std::string host = ascii_lower(host_any_case);
  for (const auto& d : subdomains_) {
    // For d = "example.com", both "example.com" and "a.example.com" match. "badexample.com" does
    // not, because the character before the suffix must be a dot.
    if (host == d || (host.size() > d.size() && host.ends_with(d) && host[host.size() - d.size() - 1] == '.')) {
      return true;
    }
  }
  if (std::find(full_.begin(), full_.end(), host) != full_.end()) return true;
  return std::any_of(keywords_.begin(), keywords_.end(),
                     [&](const std::string& k) { return host.find(k) != std::string::npos; });
}

Result<std::vector<Cidr>, std::string> build_ip_list(const std::vector<std::string>& entries) {
  std::vector<Cidr> blocks;
  for (const auto& entry : entries) {
    std::vector<std::string> texts{entry};
    if (auto file = list_file(entry, "geoip:", "geoip.dat"); !file.empty()) {
      auto lines = read_list_file(file);
      if (!lines) return fail(std::move(lines).error());
      texts = std::move(*lines);
    }
    for (const auto& text : texts) {
      auto block = parse_cidr(text);
      // Lines from geoip files are parsed like inline entries, and the first text parse_cidr
      // rejects ends the whole build.
      if (!block) return fail("invalid IP: " + text);
      blocks.push_back(*block);
    }
  }
  return blocks;
}

}  // namespace velmora::standin

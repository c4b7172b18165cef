/*
 * Cleans the split-tunnelling entries the user types and turns them into Xray routing rules.
 * normalize_site lowers and trims a site entry, drops an http or https scheme, and classifies it
 * as an IP address or block, a host name or invalid. Host names are cleaned in host_name_entry,
 * which strips the path, port, a "*." and trailing dots. app_file_name keeps the last path
 * component of an application entry when its characters are allowed. split_rules runs each entry
 * through these and emits one rule per non-empty kind to the mode's target.
 */
#include "xray/split_rules.hpp"

#include <algorithm>

#include "util/text.hpp"
#include "util/unicode_text.hpp"
#include "xray/ip_text.hpp"

namespace velmora::xray {
namespace {

bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

bool is_ip_text(std::string_view text) { return is_ipv4_text(text) || is_ipv6_text(text); }

// Digits only, after at most one "+", with a value no larger than `max` (leading zeros allowed).
bool is_prefix_length(std::string_view text, unsigned max) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return false;
  unsigned value = 0;
  for (char c : text) {
    if (!is_ascii_digit(c)) return false;
    // Clamping at 1000 stops long digit runs from overflowing while staying above any max, so
    // "99999999999" is still refused. Leading zeros add nothing, so "0032" reads as 32.
    value = std::min(value * 10 + static_cast<unsigned>(c - '0'), 1000u);
  }
  return value <= max;
}

bool is_label(std::string_view label) {
  if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-') return false;
  return std::all_of(label.begin(), label.end(), [](char c) {
    return is_ascii_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
  });
}

bool is_host_name(std::string_view name) {
  // At least one dot is required, so "localhost" is refused. An empty label from ".." fails
  // is_label.
  if (name.size() > 253 || name.find('.') == std::string_view::npos) return false;
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = name.find('.', start);
    if (!is_label(name.substr(start, dot == std::string_view::npos ? name.npos : dot - start))) return false;
    if (dot == std::string_view::npos) return true;
    start = dot + 1;
  }
}

SiteEntry host_name_entry(std::string_view text) {
  // The path is cut first, then a port. The last ":" counts only when every character after it is
  // a digit, so "example.com:8080/x" becomes "example.com". A bare trailing ":" passes all_of over
  // an empty range and is cut too.
  text = text.substr(0, text.find('/'));
  const std::size_t colon = text.rfind(':');
  if (colon != std::string_view::npos &&
      std::all_of(text.begin() + static_cast<std::ptrdiff_t>(colon) + 1, text.end(), is_ascii_digit)) {
    text = text.substr(0, colon);
  }
  // Only one "*." is removed before the trailing dots, so "*.example.com." gives "example.com".
  if (text.starts_with("*.")) text.remove_prefix(2);
  while (!text.empty() && text.back() == '.') text.remove_suffix(1);
  if (!is_host_name(text)) return site::Invalid{};
  return site::Domain{std::string(text)};
}

// The core refuses a signed prefix length, so the rule carries the block without the sign.
std::string ip_rule_entry(const std::string& text) {
  const std::size_t slash = text.find('/');
  if (slash == std::string::npos || slash + 1 >= text.size() || text[slash + 1] != '+') return text;
  return text.substr(0, slash + 1) + text.substr(slash + 2);
}

// The file name without its ".exe" in one of the two usual spellings; any other mix of capitals is
// taken as part of the name.
std::string process_stem(std::string_view file_name) {
  // "App.exe" gives "App", but "app.Exe" is kept whole.
  if (file_name.ends_with(".exe") || file_name.ends_with(".EXE")) file_name.remove_suffix(4);
  return std::string(file_name);
}

void add_unique(std::vector<std::string>& list, std::string value) {
  // A linear search keeps the first-seen order and adds a lowered stem only when it differs from
  // the typed one.
  if (std::find(list.begin(), list.end(), value) == list.end()) list.push_back(std::move(value));
}

bool is_app_name_char(char32_t c) {
  return is_unicode_alphanumeric(c) || c == ' ' || c == '.' || c == '_' || c == '-' || c == '(' || c == ')' || c == '+';
}

}  // namespace

SiteEntry normalize_site(std::string_view entry) {
  const std::string text = ascii_lower(trim_unicode_space(entry));
  std::string_view rest = text;
  if (rest.starts_with("https://")) rest.remove_prefix(8);
  if (rest.starts_with("http://")) rest.remove_prefix(7);

  const std::size_t slash = rest.find('/');
  if (slash != std::string_view::npos) {
    const std::string_view address = rest.substr(0, slash);
    if (is_ipv4_text(address) || is_ipv6_text(address)) {
      const unsigned max = is_ipv4_text(address) ? 32 : 128;
      if (is_prefix_length(rest.substr(slash + 1), max)) return site::Ip{std::string(rest)};
      return site::Invalid{};
    }
  } else if (is_ip_text(rest)) {
    return site::Ip{std::string(rest)};
  }
  return host_name_entry(rest);
}

std::optional<std::string> app_file_name(std::string_view entry) {
  std::string_view text = trim_unicode_space(entry);
  // Both separators count, so "C:\\Apps\\tool.exe" yields "tool.exe".
  const std::size_t separator = text.find_last_of("/\\");
  if (separator != std::string_view::npos) text = text.substr(separator + 1);
  text = trim_unicode_space(text);
  // The limit of 100 counts bytes, not code points.
  if (text.empty() || text.size() > 100 || !is_valid_utf8(text)) return std::nullopt;
  std::size_t pos = 0;
  while (pos < text.size()) {
    // next_code_point advances pos past one code point each time, which is what ends the loop.
    if (!is_app_name_char(next_code_point(text, pos))) return std::nullopt;
  }
  return std::string(text);
}

std::vector<json> split_rules(const Split& split) {
  if (split.mode == SplitMode::Off) return {};
  const char* target = split.mode == SplitMode::Exclude ? "direct" : "proxy";

  std::vector<std::string> domains;
  std::vector<std::string> ips;
  for (const auto& entry : split.sites) {
    const SiteEntry site = normalize_site(entry);
    // Invalid entries fall through both checks and are dropped.
    if (const auto* domain = std::get_if<site::Domain>(&site)) domains.push_back("domain:" + domain->name);
    if (const auto* ip = std::get_if<site::Ip>(&site)) ips.push_back(ip_rule_entry(ip->text));
  }
  std::vector<std::string> processes;
  for (const auto& entry : split.apps) {
    const auto name = app_file_name(entry);
    if (!name) continue;
    // The stem as typed, then in lower case for a file stored that way. The stem is lowered on its
    // own, so a sigma that ends it takes its final form.
    std::string stem = process_stem(*name);
    std::string lower = to_lower_unicode(stem);
    add_unique(processes, std::move(stem));
    add_unique(processes, std::move(lower));
  }

  std::vector<json> rules;
  if (!domains.empty()) rules.push_back({{"domain", domains}, {"outboundTag", target}});
  if (!ips.empty()) rules.push_back({{"ip", ips}, {"outboundTag", target}});
  if (!processes.empty()) rules.push_back({{"process", processes}, {"outboundTag", target}});
  // The catch-all to "direct" makes only the listed traffic use the proxy. It is added only when
  // some rule exists, so an include list with no usable entry yields no rules.
  if (split.mode == SplitMode::Include && !rules.empty()) {
    rules.push_back({{"network", "tcp,udp"}, {"outboundTag", "direct"}});
  }
  return rules;
}

}  // namespace velmora::xray

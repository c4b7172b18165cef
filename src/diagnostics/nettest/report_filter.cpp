#include "diagnostics/nettest/report_filter.hpp"

#include <vector>

namespace velmora::nettest {
namespace {

std::string escape(std::string_view piece) {
  static const std::string_view special = R"(\^$.|?*+()[]{}-/)";
  std::string out;
  for (char c : piece) {
    if (special.find(c) != std::string_view::npos) out += '\\';
    out += c;
  }
  return out;
}

const std::regex& user_path_regex() {
  static const std::regex pattern(R"((?:[a-z]:[\\/]+users[\\/]+|/(?:users|home)/)(?:([^\\/\r\n]+)([\\/])|[^\\/\s]+))",
                                  std::regex::ECMAScript | std::regex::icase);
  return pattern;
}

const std::regex& ip_port_regex() {
  static const std::regex pattern(R"(\[ip\]:\d+)");
  return pattern;
}

std::string replace_user_paths(const std::string& text) {
  std::string out;
  auto begin = std::sregex_iterator(text.begin(), text.end(), user_path_regex());
  std::size_t last = 0;
  for (auto it = begin; it != std::sregex_iterator(); ++it) {
    const std::smatch& match = *it;
    out.append(text, last, static_cast<std::size_t>(match.position(0)) - last);
    out += "[user]";
    if (match[2].matched) out += match[2].str();
    last = static_cast<std::size_t>(match.position(0) + match.length(0));
  }
  out.append(text, last, std::string::npos);
  return out;
}

}  // namespace

std::optional<std::regex> home_path_regex(const std::optional<std::string>& home) {
  if (!home) return std::nullopt;
  std::vector<std::string> pieces;
  std::string piece;
  for (char c : *home) {
    if (c == '/' || c == '\\') {
      if (!piece.empty()) pieces.push_back(escape(piece));
      piece.clear();
    } else {
      piece += c;
    }
  }
  if (!piece.empty()) pieces.push_back(escape(piece));
  std::string pattern = home->starts_with('/') || home->starts_with('\\') ? R"([\\/]+)" : "";
  for (std::size_t i = 0; i < pieces.size(); ++i) pattern += (i ? R"([\\/]+)" : "") + pieces[i];
  if (pattern.empty()) return std::nullopt;
  return std::regex(pattern, std::regex::ECMAScript | std::regex::icase);
}

ReportFilter::ReportFilter(std::optional<std::string> home, Redact redact)
    : home_(home_path_regex(home)), redact_(std::move(redact)) {}

std::string ReportFilter::operator()(std::string_view text) const {
  std::string out(text);
  if (home_) out = std::regex_replace(out, *home_, "[user]");
  out = replace_user_paths(out);
  if (redact_) out = redact_(out);
  return std::regex_replace(out, ip_port_regex(), "[ip]");
}

}  // namespace velmora::nettest

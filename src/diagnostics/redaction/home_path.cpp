#include "diagnostics/redaction/home_path.hpp"

#include <vector>

#include "util/text.hpp"

namespace velmora::redaction {
namespace {

bool is_separator(char c) { return c == '/' || c == '\\'; }

// The path with ASCII letters lower-cased, each run of separators one '/', and no trailing separator.
std::string normalise(std::string_view path) {
  std::string out;
  for (char c : path) {
    if (!is_separator(c)) {
      out += ascii_lower(c);
    } else if (out.empty() || out.back() != '/') {
      out += '/';
    }
  }
  while (!out.empty() && out.back() == '/') out.pop_back();
  return out;
}

// Knuth-Morris-Pratt failure links of the pattern.
std::vector<std::size_t> failure_links(const std::string& pattern) {
  std::vector<std::size_t> links(pattern.size(), 0);
  for (std::size_t i = 1, k = 0; i < pattern.size(); ++i) {
    while (k > 0 && pattern[i] != pattern[k]) k = links[k - 1];
    if (pattern[i] == pattern[k]) ++k;
    links[i] = k;
  }
  return links;
}

}  // namespace

void each_home(std::string_view text, std::string_view home, SpanSink found) {
  const std::string pattern = normalise(home);
  if (pattern.empty()) return;
  const std::vector<std::size_t> links = failure_links(pattern);
  // The text is read as the same normalised stream; `starts` keeps, for the last pattern-length
  // characters of that stream, where each began in the text.
  std::vector<std::size_t> starts(pattern.size());
  std::size_t last_end = 0;
  std::size_t matched = 0;
  std::size_t slot = 0;  // where the next start goes in `starts`, a ring
  const char first = pattern.front();
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (matched == 0) {
      // Nothing under way: skip to a byte that can begin the path.
      while (i < text.size() && (first == '/' ? !is_separator(text[i]) : ascii_lower(text[i]) != first)) ++i;
      if (i == text.size()) break;
      // Nor can it when the byte after it is neither the path's second character nor another
      // separator (which the first may absorb): the search would drop back to nothing under way there.
      if (i + 1 < text.size() && pattern.size() > 1 && !(first == '/' && is_separator(text[i + 1])) &&
          ascii_lower(text[i + 1]) != pattern[1] && !(pattern[1] == '/' && is_separator(text[i + 1])))
        continue;
      c = text[i];
    }
    if (is_separator(c)) {
      if (i > 0 && is_separator(text[i - 1]) && i - 1 >= last_end && matched > 0) continue;
      c = '/';
    } else {
      c = ascii_lower(c);
    }
    starts[slot] = i;
    slot = slot + 1 == starts.size() ? 0 : slot + 1;
    while (matched > 0 && c != pattern[matched]) matched = links[matched - 1];
    if (c == pattern[matched]) ++matched;
    if (matched == pattern.size()) {
      found({starts[slot], i + 1});  // from the oldest of the last pattern-length starts
      last_end = i + 1;
      matched = 0;
    }
  }
}

std::string replace_home(std::string_view text, std::string_view home, std::string_view with) {
  std::string out;
  std::size_t copied = 0;
  auto take = [&](Span s) {
    if (copied == 0) out.reserve(text.size());
    out.append(text.substr(copied, s.begin - copied));
    out += with;
    copied = s.end;
  };
  each_home(text, home, SpanSink(take));
  if (copied == 0) return std::string(text);
  out.append(text.substr(copied));
  return out;
}

}  // namespace velmora::redaction

#include "diagnostics/nettest/report_filter.hpp"

#include "diagnostics/redaction/home_path.hpp"
#include "util/text.hpp"

namespace velmora::nettest {
namespace {

bool is_separator(char c) { return c == '/' || c == '\\'; }
bool is_line_end(char c) { return c == '\r' || c == '\n'; }
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\v' || c == '\f' || is_line_end(c); }
bool is_letter(char c) { return (c | 0x20) >= 'a' && (c | 0x20) <= 'z'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

std::size_t skip_separators(std::string_view text, std::size_t at) {
  while (at < text.size() && is_separator(text[at])) ++at;
  return at;
}

// Where the folder name starts when a users folder begins at `at`: "<letter>:" then separators,
// "users" and separators; or "/users/" or "/home/". Zero when none begins there.
std::size_t after_users_folder(std::string_view text, std::size_t at) {
  const std::string_view rest = text.substr(at);
  if (rest.size() > 2 && is_letter(rest[0]) && rest[1] == ':' && is_separator(rest[2])) {
    const std::size_t word = skip_separators(text, at + 2);
    if (!ascii_istarts_with(text.substr(word), "users")) return 0;
    const std::size_t name = skip_separators(text, word + 5);
    return name > word + 5 ? name : 0;
  }
  if (!rest.starts_with('/')) return 0;
  for (std::string_view word : {"users/", "home/"})
    if (ascii_istarts_with(rest.substr(1), word)) return at + 1 + word.size();
  return 0;
}

}  // namespace

std::string replace_user_folders(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t copied = 0;
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t name = after_users_folder(text, at);
    if (name == 0) {
      ++at;
      continue;
    }
    // The name up to a separator on the same line; else up to a separator or white space. A first
    // scan that fails met no separator, so no users folder starts in what it read, and the search
    // passes over it with a check of a byte or two per position.
    std::size_t end = name;
    while (end < text.size() && !is_separator(text[end]) && !is_line_end(text[end])) ++end;
    std::string_view kept;
    if (end > name && end < text.size() && is_separator(text[end])) {
      kept = text.substr(end, 1);
      ++end;
    } else {
      end = name;
      while (end < text.size() && !is_separator(text[end]) && !is_space(text[end])) ++end;
    }
    if (end == name) {
      ++at;
      continue;
    }
    out.append(text, copied, at - copied);
    out += "[user]";
    out += kept;
    copied = at = end;
  }
  out.append(text, copied);
  return out;
}

std::string drop_hidden_ports(std::string_view text) {
  constexpr std::string_view hidden = "[ip]:";
  std::string out;
  out.reserve(text.size());
  std::size_t copied = 0;
  for (std::size_t at = text.find(hidden); at != std::string_view::npos; at = text.find(hidden, at)) {
    std::size_t end = at + hidden.size();
    while (end < text.size() && is_digit(text[end])) ++end;
    if (end == at + hidden.size()) {
      at = end;
      continue;
    }
    out.append(text, copied, at - copied);
    out += "[ip]";
    copied = at = end;
  }
  out.append(text, copied);
  return out;
}

ReportFilter::ReportFilter(std::optional<std::string> home, Redact redact)
    : home_(std::move(home)), redact_(std::move(redact)) {}

std::string ReportFilter::operator()(std::string_view text) const {
  std::string out = home_ ? redaction::replace_home(text, *home_, "[user]") : std::string(text);
  out = replace_user_folders(out);
  if (redact_) out = redact_(out);
  return drop_hidden_ports(out);
}

}  // namespace velmora::nettest

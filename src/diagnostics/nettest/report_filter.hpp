#pragma once
#include <functional>
#include <optional>
#include <regex>
#include <string>
#include <string_view>

namespace velmora::nettest {

// What the network report passes every text from the test through before it is kept.
class ReportFilter {
 public:
  using Redact = std::function<std::string(std::string_view)>;

  // `home`: the user's home folder (none: not known); `redact`: hides keys, addresses and site names.
  ReportFilter(std::optional<std::string> home, Redact redact);

  // The user's own folder (with either separator, doubled, in any letter case) and any other user's
  // folder become "[user]"; then the redaction; then a hidden address loses its port too.
  std::string operator()(std::string_view text) const;

 private:
  std::optional<std::regex> home_;
  Redact redact_;
};

// The pattern of the home folder: its pieces, each taken literally, joined by runs of separators.
std::optional<std::regex> home_path_regex(const std::optional<std::string>& home);

}  // namespace velmora::nettest

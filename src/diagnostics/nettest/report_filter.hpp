#pragma once
#include <functional>
#include <optional>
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
  // folder become "[user]"; then the redaction; then a hidden address loses its port too. Each pass
  // is a scanner linear in the text, whatever runs of separators it holds.
  std::string operator()(std::string_view text) const;

 private:
  std::optional<std::string> home_;
  Redact redact_;
};

// Every other user's folder: "<drive>:\Users\<name>" (any separators, any letter case) or
// "/home/<name>" and "/Users/<name>" become "[user]", keeping the separator after the name; a name
// not followed by a separator on its line runs to the next separator or white space.
std::string replace_user_folders(std::string_view text);

// "[ip]" followed by a colon and decimal digits becomes "[ip]".
std::string drop_hidden_ports(std::string_view text);

}  // namespace velmora::nettest

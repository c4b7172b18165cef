/*
 * Splits a panel body into lines, trims each one, and keeps the lines that start with a supported
 * share-link scheme.
 */
#include "account/subscription_links.hpp"

#include "util/unicode_text.hpp"

namespace velmora::account {

Result<std::vector<std::string>> parse_subscription_links(std::string_view body) {
  const std::string text = utf8_lossy(body);
  std::vector<std::string> links;
  std::string_view rest = text;
  while (true) {
    std::size_t end = rest.find('\n');
    std::string_view line = trim_unicode_space(rest.substr(0, end));
    // A "\r\n" body also works, because the trim removes the '\r' (U+000D has the White_Space
    // property).
    if (line.starts_with("vless://") || line.starts_with("hysteria2://") || line.starts_with("hy2://"))
      links.emplace_back(line);
    // The last line, with no '\n', is checked before the loop stops.
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  if (links.empty()) return AppError::no_vless_link();
  return links;
}

}  // namespace velmora::account

/*
 * Splits form-encoded text into name and value pairs at "&" and the first "=", decoding each part
 * with form_decode.
 */
#include "xray/percent_coding.hpp"

#include "util/unicode_text.hpp"
#include "util/url.hpp"

namespace velmora::xray {
namespace {

std::string form_decode(std::string_view text) {
  // Plus signs become spaces before percent decoding, so "a+b%2B" reads "a b+".
  std::string plus_as_space(text);
  for (char& c : plus_as_space) {
    if (c == '+') c = ' ';
  }
  return utf8_lossy(percent_decode(plus_as_space));
}

}  // namespace

std::vector<std::pair<std::string, std::string>> parse_form_urlencoded(std::string_view text) {
  std::vector<std::pair<std::string, std::string>> pairs;
  std::size_t start = 0;
  // `<=` lets the piece after the last "&" be read; "a=1&&b" gives ("a","1") and ("b",""), and
  // empty text gives no pairs.
  while (start <= text.size()) {
    std::size_t end = text.find('&', start);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view piece = text.substr(start, end - start);
    if (!piece.empty()) {
      const std::size_t eq = piece.find('=');
      const std::string_view name = piece.substr(0, eq);
      // A piece without "=" gets an empty value; "a==b" gives name "a" and value "=b".
      const std::string_view value = eq == std::string_view::npos ? std::string_view{} : piece.substr(eq + 1);
      pairs.emplace_back(form_decode(name), form_decode(value));
    }
    start = end + 1;
  }
  return pairs;
}

}  // namespace velmora::xray

#pragma once
#include <boost/url/grammar/lut_chars.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace velmora {

using boost::urls::grammar::lut_chars;

// The scheme of an absolute URL, lower-cased: the text before the first ":" when it is a letter followed
// by letters, digits, "+", "-" or "."; nothing otherwise.
std::optional<std::string> url_scheme(std::string_view url);

// The host of an absolute address ("scheme://[user@]host[:port]/..."), as it is written there (an IPv6
// literal without its brackets); none when there is no host.
std::optional<std::string> host_of_url(std::string_view url);

// Every byte outside `keep` as "%" and two upper-case hexadecimal digits. `keep` may hold "%": the URL
// Standard's encode sets leave it alone.
std::string percent_encode(std::string_view text, const lut_chars& keep);

// Every "%" followed by two hexadecimal digits decoded; any other "%" stays as it is. The result is raw
// bytes and may be ill-formed UTF-8.
std::string percent_decode(std::string_view text);

// Nothing when a "%" is not followed by two hexadecimal digits.
std::optional<std::string> percent_decode_strict(std::string_view text);

}  // namespace velmora

/*
 * Parses the head of an HTTP request pulled through a read callback, looks headers up by name
 * regardless of case, and names status codes for replies. read_request_head keeps the bytes read
 * past the blank line in rest, so a caller can carry on from there.
 */
#include "support/http_head.hpp"

#include <strings.h>

#include <algorithm>

namespace velmora::test {

// Lengths are compared first, so strncasecmp compares whole names and "host" does not match
// "hostname".
std::optional<std::string> find_header(const HeaderList& headers, std::string_view name) {
  for (const auto& [key, value] : headers) {
    if (key.size() == name.size() && ::strncasecmp(key.data(), name.data(), name.size()) == 0) return value;
  }
  return std::nullopt;
}

std::optional<RequestHead> read_request_head(const std::function<long(char*, std::size_t)>& read, std::size_t limit) {
  std::string data;
  std::size_t end = std::string::npos;
  char buffer[4096];
  while ((end = data.find("\r\n\r\n")) == std::string::npos) {
    // The limit is checked before each read, so a head is still found in up to limit plus one
    // buffer of data: with limit 8192, data of exactly 8192 bytes reads once more.
    if (data.size() > limit) return std::nullopt;
    const long n = read(buffer, sizeof buffer);
    // End of stream or a read error before the blank line gives no head.
    if (n <= 0) return std::nullopt;
    data.append(buffer, static_cast<std::size_t>(n));
  }
  RequestHead head;
  head.raw = data.substr(0, end + 4);
  head.rest = data.substr(end + 4);

  std::string_view lines(head.raw);
  // Dropping one CRLF of the blank line leaves every line ending in CRLF, so next_line always
  // finds its end and the header loop stops when nothing is left.
  lines.remove_suffix(2);
  auto next_line = [&lines]() {
    const auto eol = lines.find("\r\n");
    const auto line = lines.substr(0, eol);
    lines.remove_prefix(eol + 2);
    return line;
  };
  const auto request_line = next_line();
  const auto first_space = request_line.find(' ');
  const auto last_space = request_line.rfind(' ');
  // Fewer than two spaces fails; the target is everything between the first and last space, so
  // "GET /a b HTTP/1.1" gives "/a b".
  if (first_space == std::string_view::npos || first_space == last_space) return std::nullopt;
  head.method = std::string(request_line.substr(0, first_space));
  head.target = std::string(request_line.substr(first_space + 1, last_space - first_space - 1));
  while (!lines.empty()) {
    const auto line = next_line();
    const auto colon = line.find(':');
    // One header line without a colon, or with an empty name, rejects the whole head.
    if (colon == std::string_view::npos || colon == 0) return std::nullopt;
    std::string name(line.substr(0, colon));
    std::transform(name.begin(), name.end(), name.begin(),
                   [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); });
    auto value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
    head.headers.emplace_back(std::move(name), std::string(value));
  }
  return head;
}

std::string_view reason_phrase(unsigned status) {
  switch (status) {
    case 100:
      return "Continue";
    case 200:
      return "OK";
    case 204:
      return "No Content";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 304:
      return "Not Modified";
    case 307:
      return "Temporary Redirect";
    case 308:
      return "Permanent Redirect";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 407:
      return "Proxy Authentication Required";
    case 429:
      return "Too Many Requests";
    case 500:
      return "Internal Server Error";
    case 502:
      return "Bad Gateway";
    case 503:
      return "Service Unavailable";
    default:
      return "Status";
  }
}

}  // namespace velmora::test

#pragma once
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velmora::test {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// The first value of header `name` (any case) in `headers`.
std::optional<std::string> find_header(const HeaderList& headers, std::string_view name);

// The request line and header fields of one HTTP/1.x request, as the test servers receive it.
struct RequestHead {
  std::string method;
  std::string target;
  HeaderList headers;  // names in lower case, in the order received
  std::string raw;     // the head as received, through the blank line
  std::string rest;    // bytes that arrived after the head
};

// Reads one request head through `read` (bytes read; 0 at the end of the stream; negative on
// failure). Empty when the stream ends first, the head is malformed or longer than `limit`.
std::optional<RequestHead> read_request_head(const std::function<long(char*, std::size_t)>& read,
                                             std::size_t limit = 64 * 1024);

// The standard reason phrase of `status`, or "Status".
std::string_view reason_phrase(unsigned status);

}  // namespace velmora::test

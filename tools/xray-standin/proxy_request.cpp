#include "proxy_request.hpp"

#include "util/text.hpp"

namespace velmora::standin {
namespace {

bool header_named(std::string_view line, std::string_view name) {
  // The colon must come right after the name, so "Connection:" matches but "Connection-Id:" and
  // "Connection :" do not. The name comparison ignores case.
  if (line.size() <= name.size() || line[name.size()] != ':') return false;
  return ascii_istarts_with(line, name);
}

}  // namespace

std::optional<ProxyRequest> parse_proxy_request(std::string_view head) {
  auto line_end = head.find("\r\n");
  std::string_view line = head.substr(0, line_end);
  auto first_space = line.find(' ');
  auto last_space = line.rfind(' ');
  // The target is whatever lies between the first and last space, so a line with fewer than two
  // spaces is refused.
  if (first_space == std::string_view::npos || first_space == last_space) return std::nullopt;
  ProxyRequest request;
  request.method = std::string(line.substr(0, first_space));
  std::string_view target = line.substr(first_space + 1, last_space - first_space - 1);
  std::string_view version = line.substr(last_space + 1);

  if (request.method == "CONNECT") {
    auto destination = parse_host_port(target);
    if (!destination) return std::nullopt;
    request.destination = *destination;
    request.tunnel = true;
    return request;
  }
  if (!target.starts_with("http://")) return std::nullopt;
  auto destination = parse_url_destination(target);
  if (!destination) return std::nullopt;
  request.destination = *destination;
  std::string_view rest = target.substr(7);
  auto path_start = rest.find_first_of("/?");
  std::string path = path_start == std::string_view::npos ? "/" : std::string(rest.substr(path_start));
  if (path.front() == '?') path.insert(0, "/");

  request.upstream_head = request.method + " " + path + " " + std::string(version) + "\r\n";
  std::string_view headers = line_end == std::string_view::npos ? std::string_view() : head.substr(line_end + 2);
  while (!headers.empty()) {
    auto end = headers.find("\r\n");
    std::string_view header = headers.substr(0, end);
    headers = end == std::string_view::npos ? std::string_view() : headers.substr(end + 2);
    // Blank lines are skipped rather than ending the loop. Any Connection header from the client
    // is dropped in favour of the closing one added below.
    if (header.empty() || header_named(header, "Proxy-Connection") || header_named(header, "Proxy-Authorization") ||
        header_named(header, "Connection") || header_named(header, "Keep-Alive")) {
      continue;
    }
    request.upstream_head += std::string(header) + "\r\n";
  }
  request.upstream_head += "Connection: close\r\n\r\n";
  return request;
}

}  // namespace velmora::standin

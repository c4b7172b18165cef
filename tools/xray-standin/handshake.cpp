/*
 * Builds the text request that a server outbound sends in place of its real protocol, and reads
 * the status code out of the server's answer. tunnel_request writes one header line for each
 * outbound field, passing each value through one_line so that no configuration value can break a
 * line early. answer_status takes the three-digit code from the first line of the answer.
 */
#include "handshake.hpp"

#include <charconv>

namespace velmora::standin {
namespace {

// Values come from the configuration; a line break in one must not start a header of its own.
std::string one_line(std::string_view value) {
  // Only CR and LF are dropped; every other byte, including other control characters, is kept as
  // it is.
  std::string out;
  for (char c : value) {
    if (c != '\r' && c != '\n') out.push_back(c);
  }
  return out;
}

}  // namespace

std::string tunnel_request(const OutboundConfig& outbound, const Destination& destination, bool split_hello) {
  std::string target = one_line(destination.text());
  std::string request = "CONNECT " + target + " HTTP/1.1\r\n";
  request += "Host: " + target + "\r\n";
  request += "X-Standin-Tag: " + one_line(outbound.tag) + "\r\n";
  request += "X-Standin-Protocol: " + one_line(outbound.protocol) + "\r\n";
  request += "X-Standin-Security: " + one_line(outbound.security) + "\r\n";
  request += "X-Standin-Transport: " + one_line(outbound.transport) + "\r\n";
  request += "X-Standin-User: " + one_line(outbound.user) + "\r\n";
  request += "X-Standin-SNI: " + one_line(outbound.server_name) + "\r\n";
  request += "X-Standin-Flow: " + one_line(outbound.flow) + "\r\n";
  request += "X-Standin-Obfs: " + one_line(outbound.obfs) + "\r\n";
  // The extra CR LF after the last header forms the blank line that ends the head.
  request += std::string("X-Standin-Split-Hello: ") + (split_hello ? "1" : "0") + "\r\n\r\n";
  return request;
}

std::optional<unsigned> answer_status(std::string_view head) {
  if (!head.starts_with("HTTP/1.")) return std::nullopt;
  auto space = head.find(' ');
  if (space == std::string_view::npos) return std::nullopt;
  unsigned status = 0;
  const char* begin = head.data() + space + 1;
  auto [end, ec] = std::from_chars(begin, head.data() + head.size(), status);
  // Exactly three digits must follow the first space: "HTTP/1.1 200 OK" gives 200, while "HTTP/1.1
  // 20" and "HTTP/1.1 2000" give nothing.
  if (ec != std::errc() || end - begin != 3) return std::nullopt;
  return status;
}

}  // namespace velmora::standin

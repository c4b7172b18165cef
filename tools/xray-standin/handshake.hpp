#pragma once
#include <optional>
#include <string>
#include <string_view>

#include "config.hpp"
#include "endpoint.hpp"

namespace velmora::standin {

// The request a server outbound sends to the fake VPN server in place of VLESS or Hysteria:
//
//   CONNECT <dest host:port> HTTP/1.1
//   Host: <dest host:port>
//   X-Standin-Tag: <outbound tag>
//   X-Standin-Protocol: vless | hysteria
//   X-Standin-Security: <streamSettings.security: reality | tls>
//   X-Standin-Transport: tcp | xhttp | hysteria
//   X-Standin-User: <VLESS id | Hysteria auth>
//   X-Standin-SNI: <serverName>
//   X-Standin-Flow: <flow, or empty>
//   X-Standin-Obfs: salamander | none
//   X-Standin-Split-Hello: 0 | 1
//
// each line ending in CR LF and the whole in an empty line. The server answers "HTTP/1.1 200 …" and then
// carries bytes to and from the destination; any other answer refuses the tunnel.
std::string tunnel_request(const OutboundConfig& outbound, const Destination& destination, bool split_hello);

// The status code of an answer head ("HTTP/1.1 200 Connection established\r\n…"); empty when malformed.
std::optional<unsigned> answer_status(std::string_view head);

}  // namespace velmora::standin

#pragma once
#include <chrono>
#include <cstdint>
#include <string>

#include "config.hpp"
#include "io.hpp"
#include "util/result.hpp"

namespace velmora::standin {

// An open stream to a destination through some outbound.
struct Tunnel {
  tcp::socket socket;
  std::string pending;  // bytes from the far side that arrived with the last handshake answer
};

// Opens streams through the configuration's outbounds:
//   freedom    connects to the destination itself (IP literals and localhost only);
//   vless, hysteria  reach their server (through `dialerProxy` when set) over TCP and send the tunnel
//              request of handshake.hpp; a "split-hello" freedom dialer marks that request and writes it in
//              small pieces;
//   socks      reach their server and ask it with SOCKS5 CONNECT;
//   blackhole, dns  carry nothing.
// Each failed server dial writes one Warning line naming the server's address.
class Dialer {
 public:
  explicit Dialer(const Config& config) : config_(config) {}

  // `answer_limit` bounds each connect and the wait for each server's answer.
  awaitable<Result<Tunnel, std::string>> dial(const OutboundConfig& outbound, Destination destination,
                                              std::uint64_t conn_id, std::chrono::milliseconds answer_limit) const;

 private:
  awaitable<Result<Tunnel, std::string>> connect_direct(const Destination& destination,
                                                        std::chrono::milliseconds limit) const;
  // The raw stream to an outbound's own server: through its dialer proxy, or direct.
  awaitable<Result<Tunnel, std::string>> reach_server(const OutboundConfig& outbound, std::uint64_t conn_id,
                                                      std::chrono::milliseconds limit, bool& split_hello) const;
  awaitable<Result<Tunnel, std::string>> dial_server(const OutboundConfig& outbound, const Destination& destination,
                                                     std::uint64_t conn_id, std::chrono::milliseconds limit) const;
  awaitable<Result<Tunnel, std::string>> dial_socks(const OutboundConfig& outbound, const Destination& destination,
                                                    std::uint64_t conn_id, std::chrono::milliseconds limit) const;

  const Config& config_;
};

}  // namespace velmora::standin

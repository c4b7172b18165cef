#pragma once
#include <cstdint>
#include <string>

#include "io.hpp"

namespace velmora::standin {

// Where relayed payload bytes are counted; null when that direction is not counted.
struct Counters {
  std::uint64_t* uplink = nullptr;
  std::uint64_t* downlink = nullptr;
};

// Copies both ways between the client and the remote stream. `to_remote` and `to_client` are bytes already
// read from the other side and sent first. When the client stops sending, the remote side is told so and
// its answer still flows; when the remote side ends (or anything fails), both are closed.
awaitable<void> relay(tcp::socket& client, tcp::socket& remote, std::string to_remote, std::string to_client,
                      Counters counters);

}  // namespace velmora::standin

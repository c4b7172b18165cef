#pragma once
#include <cstdint>

#include "platform/unique_fd.hpp"
#include "util/result.hpp"

namespace velmora {

// A listening socket on 127.0.0.1 and its port; closing it frees the port.
struct BoundPort {
  platform::UniqueFd socket;
  std::uint16_t port = 0;
};

// Binds and listens on 127.0.0.1 at `port` (0: any free port), the way the core binds its listeners
// (address reuse on, so a port left in TIME_WAIT counts as free). Io with the socket error otherwise.
Result<BoundPort> port_is_free(std::uint16_t port);

}  // namespace velmora

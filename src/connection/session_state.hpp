#pragma once
#include <optional>
#include <string>

namespace velmora {

struct ConnectionHooks;

// Why the full-device helper session can no longer carry traffic, as the full-device part reads its
// markers; none when that part is absent.
std::optional<std::string> read_session_state(const ConnectionHooks& hooks, const std::string& id);

}  // namespace velmora

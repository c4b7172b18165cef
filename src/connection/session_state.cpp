/*
 * Forwards the session id to the full-device hook when one is set, and gives none otherwise.
 */
#include "connection/session_state.hpp"

#include "connection/connection_hooks.hpp"

namespace velmora {

std::optional<std::string> read_session_state(const ConnectionHooks& hooks, const std::string& id) {
  if (!hooks.helper_session_state) return std::nullopt;
  return hooks.helper_session_state(id);
}

}  // namespace velmora
